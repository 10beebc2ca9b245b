#pragma once
// CoPaw as the managed child "local-copaw": start with a readiness wait and
// the model set-up, stop with the port clean-up, status.
#include "core/json.h"
#include "core/result.h"
#include "runtimes/child_status.h"
#include "runtimes/readiness.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>

struct AppState;

inline constexpr const char *kCopawChildName = "local-copaw";
// CoPaw's program; a listener on the port whose command line names it
// counts as CoPaw (an earlier run's) for the port clean-up and status.
inline constexpr const char *kCopawProgram = "copaw";

// Starts CoPaw (the default port when none), waits for it as `policy` says,
// then hands it the model set-up of llm-config.json; fails with the text
// the page shows.
QCoro::Task<Result<RuntimeStart>> start_copaw_server(AppState &state, std::optional<uint16_t> port,
                                                     ReadinessPolicy policy);
QCoro::Task<> stop_copaw_server(AppState &state, std::optional<uint16_t> port);
// child_status_record of CoPaw on the port.
QCoro::Task<ojson> copaw_server_status(AppState &state, std::optional<uint16_t> port);
