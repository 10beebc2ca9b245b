#pragma once
// Coroutine helpers over the shared process manager in AppState (`processes`): each takes
// the manager's AsyncMutex for its one call and releases it before
// returning (the pattern of the start/stop/status commands that must not
// hold the manager across their waits). Use them from command bodies on the
// runtime thread.
#include "processes/process_manager.h"

#include <QCoroTask>

#include <optional>
#include <string>
#include <vector>

struct AppState;

QCoro::Task<Result<uint32_t>> locked_spawn(AppState &state, std::string name, std::string program,
                                                 std::vector<std::string> args, std::optional<EnvMap> env);
QCoro::Task<bool> locked_is_running(AppState &state, std::string name);
QCoro::Task<ProcessCheck> locked_check_process(AppState &state, std::string name);
QCoro::Task<Result<std::vector<std::string>>> locked_get_logs(AppState &state, std::string name, std::size_t n);
QCoro::Task<void> locked_kill(AppState &state, std::string name);
