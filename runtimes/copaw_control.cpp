/*
 * Starts, stops and reports the local CoPaw server as the managed child kCopawChildName on a port,
 * kCopawDefaultPort when none is given. A start checks and spawns under the process manager's
 * lock, so a second start cannot spawn beside the first, then waits with wait_for_runtime using a
 * probe of /api/version that falls back to "/". Once ready, the model settings in llm-config.json
 * in the CoPaw folder are sent to the server; an unready start is handed to end_unready_start.
 * Stop and status reuse child_status's shared port logic.
 */
#include "runtimes/copaw_control.h"

#include "core/app_state.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/runtime_thread.h"
#include "runtimes/agent_files.h"
#include "runtimes/child_status.h"
#include "runtimes/copaw_install.h"
#include "runtimes/copaw_llm.h"
#include "processes/local_http.h"
#include "processes/process_manager.h"
#include "processes/locked_processes.h"

#include <QFile>
#include <QFileInfo>


namespace {

// The one verb both probe requests use.
const QByteArray kGet = "GET";

// The parsed llm-config.json; nothing when it is missing, unreadable or malformed.
std::optional<json> read_llm_config(const QString &path) {
    const Result<std::optional<std::string>> text = read_agent_file(path);
    if (!text || !*text) return std::nullopt;
    try {
        // Only json::exception is caught: a malformed file gives nothing, and the start still
        // counts as started.
        return read_json_or_throw(QByteArray::fromStdString(**text));
    } catch (const json::exception &) {
        return std::nullopt;
    }
}

}  // namespace

QCoro::Task<Result<RuntimeStart>> start_copaw_server(AppState &state, std::optional<uint16_t> port_arg,
                                                     ReadinessPolicy policy) {
    const uint16_t port = port_arg.value_or(kCopawDefaultPort);
    QString home;
    uint32_t child_pid = 0;
    {
        LockedManager pm = co_await lock_manager(state);
        // A running child returns before any home lookup, port check or spawn.
        if (pm->is_running(kCopawChildName)) co_return RuntimeStart::already_running;
        const auto found = home_dir();
        if (!found) co_return Failure{"Cannot find home directory"};
        home = *found;
        const QString program = copaw_program(home);
        if (!QFileInfo::exists(program)) co_return Failure{"CoPaw not installed. Run install first."};
        // Checked before spawning so CoPaw is never started beside a foreign listener.
        if (auto taken = co_await port_taken_by_other(port, kCopawProgram))
            co_return Failure{"Cannot start CoPaw: " + *taken};
        const Result<uint32_t> spawned =
            pm->spawn_with_env(kCopawChildName, path_text(program),
                              {"app", "--host", "127.0.0.1", "--port", std::to_string(port)},
                              EnvMap{{"PATH", copaw_search_path()}});
        if (!spawned) co_return Failure{"Failed to start CoPaw: " + spawned.error()};
        child_pid = *spawned;
    }

    const QString base = QString("http://127.0.0.1:%1").arg(port);
    // Each request is bounded by probe_timeout; `base` is captured by value because the probe runs
    // after this scope's locals have moved on.
    auto probe = [base, timeout = policy.probe_timeout]() -> QCoro::Task<bool> {
        const QString version_url = base + "/api/version";
        const Result<LocalAnswer> version = co_await http_request(kGet, version_url, std::nullopt, timeout);
        if (version && version->success()) co_return true;
        const QString root_url = base + "/";
        const Result<LocalAnswer> root = co_await http_request(kGet, root_url, std::nullopt, timeout);
        co_return root && root->success();
    };
    // The model's API key goes only to the CoPaw this app started.
    const Result<bool> ready = co_await wait_for_runtime(state, kCopawChildName, child_pid, port, kCopawProgram, policy, probe);
    // A failure or a false both go to end_unready_start below.
    if (ready && *ready) {
        log_line(std::string(CMD_TAG) + "Real CoPaw started on port " + std::to_string(port));
        const QString config_path = copaw_dir(home) + "/llm-config.json";
        auto read_job = [config_path] { return read_llm_config(config_path); };
        // The config read touches the disk, so it runs through run_blocking; no config skips the
        // model setup.
        const auto config = co_await run_blocking(std::move(read_job));
        // Whatever configure_copaw_llm gives, the start answers started.
        if (config) co_await configure_copaw_llm(*config, port, state.limits.runtimes.copaw_llm);
        co_return RuntimeStart::started;
    }

    // log_ended is false, so a CoPaw that exits early only fails, without its own log line.
    UnreadyStartTexts texts{"CoPaw", "CoPaw started but health check failed", false};
    co_return co_await end_unready_start(state, kCopawChildName, ready, std::move(texts));
}

QCoro::Task<> stop_copaw_server(AppState &state, std::optional<uint16_t> port_arg) {
    // Same default as the start, so a stop with no port reaches a server started with none.
    const uint16_t port = port_arg.value_or(kCopawDefaultPort);
    co_await stop_child_and_port(state, kCopawChildName, port, kCopawProgram);
}

QCoro::Task<ojson> copaw_server_status(AppState &state, std::optional<uint16_t> port_arg) {
    const uint16_t port = port_arg.value_or(kCopawDefaultPort);
    const ChildStatus status = co_await child_or_port_status(state, kCopawChildName, port, kCopawProgram);
    co_return child_status_record(status, port);
}
