#include "runtimes/openclaw_gateway.h"

#include "core/app_paths.h"
#include "core/app_state.h"
#include "core/log.h"
#include "core/runtime_thread.h"
#include "runtimes/agent_files.h"
#include "runtimes/child_status.h"
#include "processes/local_http.h"
#include "runtimes/openclaw_config.h"
#include "runtimes/openclaw_install.h"
#include "processes/port_owners.h"
#include "processes/process_manager.h"
#include "processes/locked_processes.h"
#include "runtimes/tool_discovery.h"
#include "processes/tool_run.h"

#include <QFile>

#include <cctype>

namespace {

const QByteArray kGet = "GET";
const char *const kOpenclawConfigVariable = "OPENCLAW_CONFIG_PATH";

// The environment of the app's gateway and of its CLI: the user's
// configuration and state, the app's copy first on PATH, no self-update.
EnvMap gateway_env(const QString &user_dir, const OpenclawCopy &copy) {
    EnvMap env = copy.env;
    env[kOpenclawConfigVariable] = path_text(openclaw_config_path(user_dir));
    env["OPENCLAW_STATE_DIR"] = path_text(openclaw_state_dir(user_dir));
    // The release is the one the app installed: the gateway never replaces
    // itself with a later one.
    env["OPENCLAW_NO_AUTO_UPDATE"] = "1";
    return env;
}

// Whether the process was started with the app's configuration for this
// user: a gateway an earlier run of the app started carries it in its
// environment (which a gateway's own title change leaves alone); the user's
// own OpenClaw does not.
bool started_with_config(uint32_t pid, const std::string &config) {
    return started_with(pid, kOpenclawConfigVariable, [&config](std::string_view value) { return value == config; });
}

// `value` is the path of a configuration of the app's OpenClaw folder `root`:
// root/openclaw.json or root/users/<one component>/openclaw.json.
bool apps_config_path(std::string_view value, const std::string &root) {
    constexpr std::string_view file = "/openclaw.json";
    if (value.substr(0, root.size()) != root) return false;
    std::string_view rest = value.substr(root.size());
    if (rest == file) return true;
    constexpr std::string_view users = "/users/";
    if (rest.substr(0, users.size()) != users || rest.size() <= users.size() + file.size()) return false;
    rest.remove_prefix(users.size());
    if (rest.substr(rest.size() - file.size()) != file) return false;
    const std::string_view user = rest.substr(0, rest.size() - file.size());
    return !user.empty() && user != "." && user != ".." && user.find('/') == std::string_view::npos;
}

}  // namespace

RuntimeKind app_gateway_kind() {
    std::function<bool(std::string_view)> accepts = [](std::string_view) { return false; };
    if (const auto home = home_dir())
        accepts = [root = path_text(openclaw_root(*home))](std::string_view value) {
            return apps_config_path(value, root);
        };
    return RuntimeKind(kOpenclawProgram, "OpenClaw", kOpenclawConfigVariable, std::move(accepts));
}

QCoro::Task<Result<RuntimeStart>> start_openclaw_gateway(AppState &state, std::optional<uint16_t> port_arg,
                                                         std::optional<std::string> user_id, ReadinessPolicy policy) {
    const uint16_t port = port_arg.value_or(kOpenclawDefaultPort);
    uint32_t child_pid = 0;
    {
        LockedManager pm = co_await lock_manager(state);
        if (pm->is_running(kOpenclawChildName)) co_return RuntimeStart::already_running;
        const Result<QString> found_dir = home_openclaw_user_dir(user_id);
        if (!found_dir) co_return Failure{found_dir.error()};
        const QString user_dir = *found_dir;
        const QString config = openclaw_config_path(user_dir);
        if (!path_exists(config)) co_return Failure{"OpenClaw not installed. Run install first."};
        const Result<OpenclawCopy> found_copy = app_openclaw_copy();
        if (!found_copy) co_return Failure{found_copy.error()};
        const OpenclawCopy copy = *found_copy;
        // Only the app's own copy is started, never a global `openclaw`.
        if (!path_exists(QString::fromStdString(copy.program)))
            co_return Failure{"OpenClaw not installed. Run install first."};
        const RuntimeKind kind = app_gateway_kind();
        if (auto taken = co_await port_taken_by_other(port, kind))
            co_return Failure{"Cannot start OpenClaw: " + *taken};
        // A gateway an earlier run of the app left running, still this
        // user's and listening: it is taken over, not started twice.
        // An OpenClaw of the user's own on the port is neither adopted nor
        // stopped: the start says whose port it is.
        const std::string config_text = path_text(config);
        auto adopt_job = [port, config_text, kind]() -> std::optional<std::pair<uint32_t, bool>> {
            const auto pid = runtime_port_listener(port, kind);
            if (!pid) return std::nullopt;
            return std::make_pair(*pid, started_with_config(*pid, config_text));
        };
        if (const auto earlier = co_await run_blocking(std::move(adopt_job))) {
            if (!earlier->second)
                co_return Failure{"Cannot start OpenClaw: " +
                                  port_in_use_by_users_own_text(port, earlier->first, kind.title)};
            log_line(std::string(CMD_TAG) + "Local OpenClaw already running on port " + std::to_string(port) +
                     " (pid " + std::to_string(earlier->first) + ")");
            co_return RuntimeStart::already_running;
        }
        const EnvMap env = gateway_env(user_dir, copy);
        const Result<uint32_t> spawned = pm->spawn_with_env(kOpenclawChildName, copy.program, {"gateway"}, env);
        if (!spawned) co_return Failure{"Failed to start OpenClaw: " + spawned.error()};
        child_pid = *spawned;
    }

    const QString health = QString("http://127.0.0.1:%1/health").arg(port);
    auto probe = [health, timeout = policy.probe_timeout]() -> QCoro::Task<bool> {
        const Result<LocalAnswer> answer = co_await http_request(kGet, health, std::nullopt, timeout);
        co_return answer && answer->success();
    };
    const Result<bool> ready =
        co_await wait_for_runtime(state, kOpenclawChildName, child_pid, port, app_gateway_kind(), policy, probe);
    if (ready && *ready) {
        log_line(std::string(CMD_TAG) + "Local OpenClaw started on port " + std::to_string(port));
        co_return RuntimeStart::started;
    }
    UnreadyStartTexts texts{"OpenClaw", "OpenClaw started but health check failed on port " + std::to_string(port), true};
    co_return co_await end_unready_start(state, kOpenclawChildName, ready, std::move(texts));
}

QCoro::Task<> stop_openclaw_gateway(AppState &state, uint16_t cleanup_port) {
    co_await stop_child_and_port(state, kOpenclawChildName, cleanup_port, app_gateway_kind());
}

QCoro::Task<ojson> openclaw_gateway_status(AppState &state, std::optional<uint16_t> port_arg) {
    const uint16_t port = port_arg.value_or(kOpenclawDefaultPort);
    ChildStatus status = co_await child_or_port_status(state, kOpenclawChildName, port, app_gateway_kind());
    // Running only while every listener of the port is the app's gateway:
    // a page never connects where somebody else may answer.
    if (status.foreign) status.running = false;
    ToolRun version;
    if (const Result<OpenclawCopy> copy = app_openclaw_copy()) {
        auto version_run = run_tool_async(copy->program, {"--version"}, copy->env, state.limits.tools.probe);
        version = co_await std::move(version_run);
    }

    ojson r = child_status_record(status, port);
    r["version"] = version.ok() ? version.out_trimmed() : std::string();
    r["foreign_listener"] = status.foreign.value_or(std::string());
    r["users_own_listener"] = status.foreign_is_users_own;
    co_return std::move(r);
}

namespace {

// The JSON object in a CLI's output (it may print notices before it).
std::optional<json> json_in_output(const std::string &out) {
    const std::size_t open = out.find('{');
    if (open == std::string::npos) return std::nullopt;
    try {
        return json::parse(out.substr(open));
    } catch (const json::exception &) {
        return std::nullopt;
    }
}

std::string text_member(const json &o, const char *key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool lists_device(const json &doc, const char *list, const std::string &device_id) {
    const auto it = doc.find(list);
    if (it == doc.end() || !it->is_array()) return false;
    for (const json &e : *it)
        if (e.is_object() && text_member(e, "deviceId") == device_id) return true;
    return false;
}

std::string cli_failure(const ToolRun &run) {
    if (!run.started()) return run.start_error();
    std::string why = run.err_text();
    if (why.empty()) why = run.out_text();
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
    return why.empty() ? std::string("it failed") : why;
}

}  // namespace

QCoro::Task<Result<void>> approve_openclaw_device(AppState &state, std::optional<uint16_t> port_arg,
                                                  std::optional<std::string> user_id, std::string device_id,
                                                  std::string public_key) {
    const uint16_t port = port_arg.value_or(kOpenclawDefaultPort);
    const std::string lead = "Cannot approve this device on the local OpenClaw gateway: ";
    const ChildStatus status = co_await child_or_port_status(state, kOpenclawChildName, port, app_gateway_kind());
    if (status.foreign) co_return Failure{lead + *status.foreign};
    if (!status.running)
        co_return Failure{lead + "the app's gateway is not running on port " + std::to_string(port)};
    const Result<QString> found_dir = home_openclaw_user_dir(user_id);
    if (!found_dir) co_return Failure{found_dir.error()};
    const QString user_dir = *found_dir;
    if (!path_exists(openclaw_config_path(user_dir))) co_return Failure{"OpenClaw not installed. Run install first."};
    const Result<OpenclawCopy> found_copy = app_openclaw_copy();
    if (!found_copy) co_return Failure{found_copy.error()};
    const OpenclawCopy copy = *found_copy;
    const EnvMap env = gateway_env(user_dir, copy);

    std::vector<std::string> list_args{"devices", "list", "--json"};
    const std::chrono::milliseconds cli_limit = state.limits.runtimes.gateway_cli;
    // A run of the gateway's CLI is a tool run, ended after
    // RuntimeLimits::gateway_cli.
    auto listing = run_tool_async(copy.program, std::move(list_args), env, cli_limit);
    const ToolRun listed = co_await std::move(listing);
    if (!listed.ok()) co_return Failure{lead + "openclaw devices list: " + cli_failure(listed)};
    const std::optional<json> doc = json_in_output(listed.out_text());
    if (!doc || !doc->is_object())
        co_return Failure{lead + "openclaw devices list answered no list"};
    // Only this page's own request (a pending repair or scope upgrade of a
    // paired device too): the device id and, when the gateway names it, the
    // public key must both be this device's; never "the latest request".
    std::string request_id;
    if (const auto pending = doc->find("pending"); pending != doc->end() && pending->is_array())
        for (const json &e : *pending) {
            if (!e.is_object() || text_member(e, "deviceId") != device_id) continue;
            const std::string key = text_member(e, "publicKey");
            if (!key.empty() && key != public_key) continue;
            request_id = text_member(e, "requestId");
            if (!request_id.empty()) break;
        }
    if (request_id.empty()) {
        // Nothing waits (a page that asked twice): paired already is done.
        if (lists_device(*doc, "paired", device_id)) co_return done();
        co_return Failure{lead + "no pairing request of this device is waiting"};
    }
    std::vector<std::string> approve_args{"devices", "approve", request_id};
    auto approving = run_tool_async(copy.program, std::move(approve_args), env, cli_limit);
    const ToolRun approved = co_await std::move(approving);
    if (!approved.ok()) co_return Failure{lead + "openclaw devices approve: " + cli_failure(approved)};
    log_line(std::string(CMD_TAG) + "Approved this app's device " + device_id.substr(0, 12) +
             " on the local OpenClaw gateway");
    co_return done();
}
