#pragma once
// The local OpenClaw gateway as the managed child "local-openclaw": start
// with a readiness wait, stop with the port clean-up, status.
#include "core/command_result.h"
#include "runtimes/readiness.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

struct AppState;

inline constexpr const char *kOpenclawChildName = "local-openclaw";
// The gateway's program; a listener on the port whose command line names it
// counts as a gateway (an earlier run's) for the port clean-up and status.
inline constexpr const char *kOpenclawProgram = "openclaw";

QCoro::Task<CommandResult> start_openclaw_gateway(AppState &state, std::optional<uint16_t> port,
                                                std::optional<std::string> user_id, ReadinessPolicy policy);

// Kills the managed gateway, then every process listening on `cleanup_port`
// (the command passes the default gateway port).
QCoro::Task<CommandResult> stop_openclaw_gateway(AppState &state, uint16_t cleanup_port);

QCoro::Task<CommandResult> openclaw_gateway_status(AppState &state, std::optional<uint16_t> port);

// Approves the page's own device (`device_id`, with its `public_key`) on the
// gateway the app runs on `port`, through the app's copy of the gateway's CLI
// with the user's configuration. Only a waiting request of exactly that
// device is approved; a device already paired is left as it is.
QCoro::Task<CommandResult> approve_openclaw_device(AppState &state, std::optional<uint16_t> port,
                                                 std::optional<std::string> user_id, std::string device_id,
                                                 std::string public_key);
