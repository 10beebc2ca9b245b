#include "runtimes/child_status.h"

#include "core/app_state.h"
#include "core/runtime_thread.h"
#include "runtimes/port_owners.h"
#include "runtimes/process_manager.h"

QCoro::Task<void> stop_child_and_port(AppState &state, std::string name, uint16_t port, std::string program) {
    {
        auto guard = co_await state.process_registry->mutex.lock();
        state.process_registry->value.kill(name);
    }
    auto job = [port, program] { kill_runtime_port_listeners(port, program); };
    auto task = run_blocking(std::move(job));
    co_await std::move(task);
}

QCoro::Task<ChildStatus> child_or_port_status(ProcessManager &pm, std::string name, uint16_t port,
                                              std::string program) {
    ChildStatus status;
    if (pm.is_running(name)) {
        status.running = true;
        for (const auto &e : pm.list())
            if (e.name == name) {
                status.pid = e.pid;
                break;
            }
        co_return status;
    }
    auto job = [port, program] { return runtime_port_listener(port, program); };
    auto task = run_blocking(std::move(job));
    const auto listener = co_await std::move(task);
    if (listener) {
        status.running = true;
        status.pid = *listener;
    }
    co_return status;
}

QCoro::Task<std::optional<std::string>> port_taken_by_other(uint16_t port, std::string program) {
    auto job = [port, program] { return foreign_port_listener(port, program); };
    auto task = run_blocking(std::move(job));
    const auto other = co_await std::move(task);
    if (!other) co_return std::nullopt;
    co_return port_in_use_text(port, *other);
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
