#include "runtimes/child_status.h"

#include "app/app_state.h"
#include "app/runtime.h"
#include "runtimes/port_owners.h"
#include "runtimes/process_manager.h"

QCoro::Task<void> stop_child_and_port(AppState &state, std::string name, uint16_t port) {
    {
        auto guard = co_await state.process_registry->mutex.lock();
        state.process_registry->value.kill(name);
    }
    auto job = [port] { kill_port_listeners(port); };
    auto task = run_blocking(std::move(job));
    co_await std::move(task);
}

QCoro::Task<ChildStatus> child_or_port_status(ProcessManager &pm, std::string name, uint16_t port) {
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
    auto job = [port] { return port_listener_pids(port); };
    auto task = run_blocking(std::move(job));
    const auto listeners = co_await std::move(task);
    if (!listeners.empty()) {
        status.running = true;
        status.pid = listeners.front();
    }
    co_return status;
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
