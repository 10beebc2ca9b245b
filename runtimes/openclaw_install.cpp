#include "runtimes/openclaw_install.h"

#include "core/args.h"
#include "core/runtime_thread.h"
#include "runtimes/agent_files.h"
#include "runtimes/openclaw_config.h"
#include "runtimes/tool_discovery.h"
#include "runtimes/tool_run.h"
#include "core/utf8.h"

namespace {

// The git host whose ssh addresses the install rewrites to https.
constexpr const char *kGitHost = "github.com";

void send_progress(const Channel &ch, const char *step, const char *message) {
    if (!ch) return;
    try {
        ch->send(json{{"message", message}, {"step", step}});
    } catch (...) {
        // A message the page cannot take is dropped; the install goes on.
    }
}

ojson install_result(bool success, const std::string &token, const std::string &config_dir, const std::string &error) {
    ojson r = ojson::object();
    r["success"] = success;
    r["token"] = token;
    r["config_dir"] = config_dir;
    r["error"] = error;
    return r;
}

std::vector<std::string> with_registry(std::vector<std::string> args, const std::optional<std::string> &registry) {
    if (registry) args.push_back("--registry=" + *registry);
    return args;
}

}  // namespace

std::optional<uint32_t> node_major_version(const std::string &trimmed_output) {
    std::string v = trimmed_output;
    while (!v.empty() && v.front() == 'v') v.erase(0, 1);
    const auto dot = v.find('.');
    return parse_decimal_u32(dot == std::string::npos ? v : v.substr(0, dot));
}

QCoro::Task<CommandResult> probe_openclaw_prerequisites() {
    const ToolEnv env = search_path_env(extended_path());
    auto node_run = run_tool_async("node", {"--version"}, env);
    const ToolRun node = co_await std::move(node_run);
    auto npm_run = run_tool_async("npm", {"--version"}, env);
    const ToolRun npm = co_await std::move(npm_run);
    auto git_run = run_tool_async("git", {"--version"}, env);
    const ToolRun git = co_await std::move(git_run);
    auto openclaw_run = run_tool_async("openclaw", {"--version"}, env);
    const ToolRun openclaw = co_await std::move(openclaw_run);

    const std::string node_version = node.ok() ? node.out_trimmed() : std::string();
    const auto major = node_major_version(node_version);
    ojson r = ojson::object();
    r["node_installed"] = node.ok() && major && *major >= 18;
    r["node_version"] = node_version;
    r["npm_installed"] = npm.ok();
    r["git_installed"] = git.ok();
    r["git_version"] = git.ok() ? git.out_trimmed() : std::string();
    r["openclaw_installed"] = openclaw.ok();
    r["openclaw_version"] = openclaw.ok() ? openclaw.out_trimmed() : std::string();
    co_return CommandResult::success(std::move(r));
}

QCoro::Task<CommandResult> run_openclaw_install(CommandArgs args) {
    OpenclawModelChoice choice{args.text("provider"), args.text("apiKey"), args.text("model"),
                               args.opt_text("baseUrl")};
    const uint16_t port = args.opt_port("port").value_or(kOpenclawDefaultPort);
    const auto registry = args.opt_text("registry");
    const Channel progress = args.channel("onProgress");

    const Result<QString> found_dir = home_openclaw_user_dir(args.opt_text("userId"));
    if (!found_dir) co_return CommandResult::failure(found_dir.error());
    const QString user_dir = *found_dir;
    const ToolEnv env = search_path_env(extended_path());

    send_progress(progress, "check", "Checking prerequisites...");
    const std::string host = kGitHost;
    const std::string key = "url.https://" + host + "/.insteadOf";
    auto git_ssh_run = run_tool_async("git", {"config", "--global", key, "ssh://git@" + host + "/"}, env);
    co_await std::move(git_ssh_run);
    auto git_scp_run = run_tool_async("git", {"config", "--global", key, "git@" + host + ":"}, env);
    co_await std::move(git_scp_run);

    send_progress(progress, "npm_install", "Installing OpenClaw (npm)...");
    auto probe_run = run_tool_async("openclaw", {"--version"}, env);
    const ToolRun probe = co_await std::move(probe_run);
    if (!probe.ok()) {
        auto npm_install_run = run_tool_async("npm", with_registry({"install", "-g", "openclaw"}, registry), env,
                                                ToolKind::Install);
        const ToolRun npm = co_await std::move(npm_install_run);
        if (!npm.started) co_return CommandResult::failure("Failed to run npm: " + npm.start_error());
        if (!npm.ok()) co_return CommandResult::success(install_result(false, "", "", "npm install failed: " + npm.err_text()));
    }

    send_progress(progress, "config", "Writing configuration...");
    auto write_job = [user_dir, choice, port] { return write_fresh_openclaw_config(user_dir, choice, port); };
    const Result<std::string> token = co_await run_blocking(std::move(write_job));
    if (!token) co_return CommandResult::failure(token.error());

    send_progress(progress, "done", "Installation complete");
    co_return CommandResult::success(install_result(true, *token, path_text(user_dir), ""));
}

QCoro::Task<CommandResult> run_openclaw_upgrade(CommandArgs args) {
    const ToolEnv env = search_path_env(extended_path());
    auto npm_update_run = run_tool_async("npm", with_registry({"update", "-g", "openclaw"}, args.opt_text("registry")), env,
                                         ToolKind::Install);
    const ToolRun npm = co_await std::move(npm_update_run);
    if (!npm.started) co_return CommandResult::failure("Failed to run npm: " + npm.start_error());
    if (!npm.ok()) co_return CommandResult::failure("npm update failed: " + npm.err_text());
    auto version_run = run_tool_async("openclaw", {"--version"}, env);
    const ToolRun version = co_await std::move(version_run);
    co_return CommandResult::success(version.ok() ? version.out_trimmed() : std::string("unknown"));
}

CommandResult openclaw_config_exists(const CommandArgs &args) {
    const Result<QString> found_dir = home_openclaw_user_dir(args.text("userId"));
    if (!found_dir) return CommandResult::failure(found_dir.error());
    const QString user_dir = *found_dir;
    return CommandResult::success(path_exists(openclaw_config_path(user_dir)));
}
