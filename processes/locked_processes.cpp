#include "processes/locked_processes.h"

#include "core/app_state.h"
#include "processes/process_manager.h"

QCoro::Task<Result<uint32_t>> locked_spawn(AppState &state, std::string name, std::string program,
                                                 std::vector<std::string> args, std::optional<EnvMap> env) {
    auto &pm = *state.processes;
    auto guard = co_await pm.mutex.lock();
    co_return pm.value.spawn_with_env(name, program, args, env);
}

QCoro::Task<bool> locked_is_running(AppState &state, std::string name) {
    auto &pm = *state.processes;
    auto guard = co_await pm.mutex.lock();
    co_return pm.value.is_running(name);
}

QCoro::Task<ProcessCheck> locked_check_process(AppState &state, std::string name) {
    auto &pm = *state.processes;
    auto guard = co_await pm.mutex.lock();
    co_return pm.value.check_process(name);
}

QCoro::Task<Result<std::vector<std::string>>> locked_get_logs(AppState &state, std::string name, std::size_t n) {
    auto &pm = *state.processes;
    auto guard = co_await pm.mutex.lock();
    co_return pm.value.get_logs(name, n);
}

QCoro::Task<void> locked_kill(AppState &state, std::string name) {
    auto &pm = *state.processes;
    auto guard = co_await pm.mutex.lock();
    pm.value.kill(name);
}
