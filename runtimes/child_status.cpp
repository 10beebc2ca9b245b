#include "runtimes/child_status.h"

#include "core/app_state.h"
#include "core/notifier.h"
#include "core/runtime_thread.h"
#include "processes/port_owners.h"
#include "processes/process_manager.h"
#include "processes/locked_processes.h"

namespace {

QCoro::Task<bool> child_running(AppState &state, std::string name) {
    LockedManager pm = co_await lock_manager(state);
    co_return pm->is_running(name);
}

}  // namespace

QCoro::Task<void> stop_child_and_port(AppState &state, std::string name, uint16_t port, std::string program) {
    {
        LockedManager pm = co_await lock_manager(state);
        pm->kill(name);
    }
    auto job = [port, program] { kill_runtime_port_listeners(port, program); };
    co_await run_blocking(std::move(job));
}

QCoro::Task<ChildStatus> child_or_port_status(AppState &state, std::string name, uint16_t port,
                                              std::string program) {
    LockedManager pm = co_await lock_manager(state);
    ChildStatus status;
    if (pm->is_running(name)) {
        status.running = true;
        for (const auto &e : pm->list())
            if (e.name == name) {
                status.pid = e.pid;
                break;
            }
    } else {
        auto job = [port, program] { return runtime_port_listener(port, program); };
        const auto listener = co_await run_blocking(std::move(job));
        if (listener) {
            status.running = true;
            status.pid = *listener;
        }
    }
    status.foreign = co_await port_taken_by_other(port, program);
    co_return status;
}

QCoro::Task<std::optional<std::string>> port_taken_by_other(uint16_t port, std::string program) {
    auto job = [port, program] { return foreign_port_listener(port, program); };
    const auto other = co_await run_blocking(std::move(job));
    if (!other) co_return std::nullopt;
    co_return port_in_use_text(port, other->pid);
}

namespace {

QCoro::Task<bool> port_held(uint16_t port, uint32_t child_pid, std::string program) {
    auto job = [port, child_pid, program] { return port_held_by_runtime(port, child_pid, program); };
    co_return co_await run_blocking(std::move(job));
}

QCoro::Task<bool> held_by_child(uint16_t port, uint32_t child_pid) {
    auto job = [port, child_pid] { return port_held_by_child(port, child_pid); };
    co_return co_await run_blocking(std::move(job));
}

}  // namespace

QCoro::Task<Result<bool>> wait_for_runtime(AppState &state, std::string name, uint32_t child_pid, uint16_t port,
                                           std::string program, ReadinessPolicy policy,
                                           std::function<QCoro::Task<bool>()> probe) {
    for (int attempt = 0; attempt < policy.attempts; ++attempt) {
        co_await sleep_at_least(policy.pause);
        if (!co_await port_held(port, child_pid, program)) {
            if (auto other = co_await port_taken_by_other(port, program)) co_return Failure{*other};
            if (!co_await child_running(state, name)) co_return false;
            continue;
        }
        if (!co_await probe()) continue;
        co_await sleep_at_least(policy.settle);
        if (!co_await port_held(port, child_pid, program)) continue;
        // The answer counts only from the child it started (or what that
        // child runs), still running: another runtime of this user that
        // answers on the port is not this start's.
        if (co_await held_by_child(port, child_pid)) co_return co_await child_running(state, name);
        if (!co_await child_running(state, name)) co_return false;
    }
    co_return false;
}

const char *runtime_start_text(RuntimeStart start) {
    switch (start) {
    case RuntimeStart::already_running: return "already_running";
    case RuntimeStart::started: return "started";
    case RuntimeStart::started_no_health: return "started_no_health";
    }
    return "started";
}

ojson child_status_record(const ChildStatus &status, uint16_t port) {
    ojson r = ojson::object();
    r["running"] = status.running;
    r["pid"] = status.pid ? ojson(*status.pid) : ojson(nullptr);
    r["port"] = port;
    return r;
}

std::string exit_text(const std::optional<int> &exit_code) {
    return exit_code ? "exit code " + std::to_string(*exit_code) : std::string("unknown exit");
}
