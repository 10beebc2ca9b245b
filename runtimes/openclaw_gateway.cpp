#include "runtimes/openclaw_gateway.h"

#include "core/app_state.h"
#include "core/log.h"
#include "runtimes/agent_files.h"
#include "runtimes/child_status.h"
#include "runtimes/local_http.h"
#include "runtimes/openclaw_config.h"
#include "runtimes/process_manager.h"
#include "runtimes/locked_processes.h"
#include "runtimes/tool_discovery.h"
#include "runtimes/tool_run.h"


namespace {

const QByteArray kGet = "GET";

}  // namespace

QCoro::Task<CommandResult> start_openclaw_gateway(AppState &state, std::optional<uint16_t> port_arg,
                                                std::optional<std::string> user_id, ReadinessPolicy policy) {
    const uint16_t port = port_arg.value_or(kOpenclawDefaultPort);
    auto &processes = *state.processes;
    uint32_t child_pid = 0;
    {
        auto guard = co_await processes.mutex.lock();
        ProcessManager &pm = processes.value;
        if (pm.is_running(kOpenclawChildName)) co_return CommandResult::success("already_running");
        const Result<QString> found_dir = home_openclaw_user_dir(user_id);
        if (!found_dir) co_return CommandResult::failure(found_dir.error());
        const QString user_dir = *found_dir;
        const QString config = openclaw_config_path(user_dir);
        if (!path_exists(config)) co_return CommandResult::failure("OpenClaw not installed. Run install first.");
        if (auto taken = co_await port_taken_by_other(port, kOpenclawProgram))
            co_return CommandResult::failure("Cannot start OpenClaw: " + *taken);
        const EnvMap env = {
            {"OPENCLAW_CONFIG_PATH", path_text(config)},
            {"OPENCLAW_STATE_DIR", path_text(openclaw_state_dir(user_dir))},
            // The release is the one the app installed: the gateway never
            // replaces itself with a later one.
            {"OPENCLAW_NO_AUTO_UPDATE", "1"},
            {"PATH", extended_path()},
        };
        const Result<uint32_t> spawned = pm.spawn_with_env(kOpenclawChildName, kOpenclawProgram, {"gateway"}, env);
        if (!spawned) co_return CommandResult::failure("Failed to start OpenClaw: " + spawned.error());
        child_pid = *spawned;
    }

    const QString health = QString("http://127.0.0.1:%1/health").arg(port);
    auto probe = [health, timeout = policy.probe_timeout]() -> QCoro::Task<bool> {
        const Result<LocalAnswer> answer = co_await http_request(kGet, health, std::nullopt, timeout);
        co_return answer && answer->success();
    };
    if (co_await wait_for_runtime(state, kOpenclawChildName, child_pid, port, kOpenclawProgram, policy, probe)) {
        log_line(std::string(CMD_TAG) + "Local OpenClaw started on port " + std::to_string(port));
        co_return CommandResult::success("started");
    }

    const ProcessCheck check = co_await locked_check_process(state, kOpenclawChildName);
    const std::string logs = log_tail_text(check.logs);
    if (check.running) {
        log_line(std::string(CMD_TAG) + "OpenClaw started but health check failed on port " + std::to_string(port) +
                 ". Logs:\n" + logs);
        co_return CommandResult::success("started_no_health");
    }
    const std::string exited = exit_text(check.exit_code);
    log_line(std::string(CMD_TAG) + "OpenClaw process died (" + exited + ") before becoming ready. Logs:\n" + logs);
    co_return CommandResult::failure("OpenClaw process exited (" + exited + ") before becoming ready.\nLogs:\n" + logs);
}

QCoro::Task<CommandResult> stop_openclaw_gateway(AppState &state, uint16_t cleanup_port) {
    co_await stop_child_and_port(state, kOpenclawChildName, cleanup_port, kOpenclawProgram);
    co_return CommandResult::success();
}

QCoro::Task<CommandResult> openclaw_gateway_status(AppState &state, std::optional<uint16_t> port_arg) {
    const uint16_t port = port_arg.value_or(kOpenclawDefaultPort);
    const ChildStatus status = co_await child_or_port_status(state, kOpenclawChildName, port, kOpenclawProgram);
    auto version_run = run_tool_async("openclaw", {"--version"}, search_path_env(extended_path()));
    const ToolRun version = co_await std::move(version_run);

    ojson r = child_status_record(status, port);
    r["version"] = version.ok() ? version.out_trimmed() : std::string();
    co_return CommandResult::success_record(std::move(r));
}
