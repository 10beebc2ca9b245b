#pragma once
// What the runtime start/stop/status tests share: an app state holding only
// a process manager (and the limits a test gives it), and short readiness
// limits.
#include "core/app_state.h"
#include "link/ws_client.h"
#include "processes/process_manager.h"
#include "runtimes/readiness.h"

#include <chrono>
#include <memory>

// 4 probes, 25 ms apart, 300 ms each.
inline const ReadinessPolicy kShort{4, std::chrono::milliseconds(25), std::chrono::milliseconds(300)};

inline std::unique_ptr<AppState> fresh_state(const Limits &limits = Limits{}) {
    auto s = std::make_unique<AppState>();
    s->processes = std::make_shared<Mutexed<ProcessManager>>();
    s->limits = limits;
    return s;
}
