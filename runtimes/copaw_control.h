#pragma once
// CoPaw as the managed child "local-copaw": start with a readiness wait and
// the model set-up, stop with the port clean-up, status.
#include "core/command_result.h"
#include "runtimes/readiness.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>

struct AppState;

inline constexpr const char *kCopawChildName = "local-copaw";
// CoPaw's program; a listener on the port whose command line names it
// counts as CoPaw (an earlier run's) for the port clean-up and status.
inline constexpr const char *kCopawProgram = "copaw";

QCoro::Task<CommandResult> start_copaw_server(AppState &state, std::optional<uint16_t> port, ReadinessPolicy policy);
QCoro::Task<CommandResult> stop_copaw_server(AppState &state, std::optional<uint16_t> port);
QCoro::Task<CommandResult> copaw_server_status(AppState &state, std::optional<uint16_t> port);
