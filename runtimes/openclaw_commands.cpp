// The page's OpenClaw commands: prerequisites, install and upgrade, the
// model configuration, the local gateway, and the workspace skills.
#include "core/app_state.h"
#include "core/runtime_thread.h"
#include "runtimes/openclaw_config.h"
#include "runtimes/openclaw_gateway.h"
#include "runtimes/openclaw_install.h"
#include "runtimes/openclaw_skills.h"
#include "runtimes/runtime_commands.h"

// Answers the probe's record as it is; the probe's runs are bounded by the app's tool limits.
QCoro::Task<CommandResult> check_openclaw_prerequisites(AppState &state, CommandArgs) {
    co_return CommandResult::success_record(co_await probe_openclaw_prerequisites(state.limits.tools));
}

QCoro::Task<CommandResult> install_openclaw(AppState &state, CommandArgs args) {
    OpenclawInstallRequest request;
    // The brace list fills OpenclawModelChoice in member order (provider, api_key, model,
    // base_url), so reordering that struct would silently swap these strings.
    request.choice = {args.text("provider"), args.text("apiKey"), args.text("model"), args.opt_text("baseUrl")};
    // Without a "port" argument the gateway gets 18789 (kOpenclawDefaultPort).
    request.port = args.opt_port("port").value_or(kOpenclawDefaultPort);
    request.registry = args.opt_text("registry");
    // Progress of the install is sent to the page through the "onProgress" channel.
    request.progress = args.channel("onProgress");
    request.user_id = args.opt_text("userId");
    co_return CommandResult::from_record(co_await run_openclaw_install(std::move(request), state.limits.tools));
}

QCoro::Task<CommandResult> upgrade_openclaw(AppState &state, CommandArgs args) {
    // On success the page gets the text run_openclaw_upgrade answers; a failure passes its text
    // through unchanged.
    Result<std::string> release = co_await run_openclaw_upgrade(args.opt_text("registry"), state.limits.tools);
    if (!release) co_return CommandResult::failure(std::move(release).error());
    co_return CommandResult::success(std::move(*release));
}

QCoro::Task<CommandResult> check_local_openclaw_installed(AppState &, CommandArgs args) {
    // The job captures its own copy of the user id, so it never refers back to this coroutine's
    // arguments while it runs on the pool.
    auto job = [user_id = args.text("userId")] { return openclaw_config_exists(user_id); };
    const Result<bool> exists = co_await run_blocking(std::move(job));
    if (!exists) co_return CommandResult::failure(exists.error());
    co_return CommandResult::success(*exists);
}

QCoro::Task<CommandResult> update_local_openclaw_config(AppState &, CommandArgs args) {
    OpenclawModelConfigRequest request;
    request.choice = {args.text("provider"), args.text("apiKey"), args.text("model"), args.opt_text("baseUrl")};
    request.user_id = args.opt_text("userId");
    // Plain blocking file-system work runs on the pool.
    auto job = [request = std::move(request)] { return rewrite_openclaw_model_config(request); };
    co_return CommandResult::from_done(co_await run_blocking(std::move(job)));
}

// The port and user id are optional here; start_openclaw_gateway falls back to 18789 and to the
// shared folder. The readiness waits come from the state's limits.
QCoro::Task<CommandResult> start_local_openclaw(AppState &state, CommandArgs args) {
    auto start = start_openclaw_gateway(state, args.opt_port("port"), args.opt_text("userId"),
                                        state.limits.runtimes.openclaw_ready);
    Result<RuntimeStart> started = co_await std::move(start);
    if (!started) co_return CommandResult::failure(std::move(started).error());
    // runtime_start_text() turns the start's outcome (started or already running) into the page's
    // text.
    co_return CommandResult::success(runtime_start_text(*started));
}

QCoro::Task<CommandResult> stop_local_openclaw(AppState &state, CommandArgs) {
    // The default port is the port whose listener is cleaned up when the app has no managed child.
    co_await stop_openclaw_gateway(state, kOpenclawDefaultPort);
    co_return CommandResult::success();
}

QCoro::Task<CommandResult> get_local_openclaw_status(AppState &state, CommandArgs args) {
    // Answers the status record, including the listener fields that mark a port held by someone
    // else.
    co_return CommandResult::success_record(co_await openclaw_gateway_status(state, args.opt_port("port")));
}

QCoro::Task<CommandResult> approve_local_openclaw_device(AppState &state, CommandArgs args) {
    // The device id and public key are required, so the approval only matches this page's own
    // pending request.
    auto approve = approve_openclaw_device(state, args.opt_port("port"), args.opt_text("userId"),
                                           args.text("deviceId"), args.text("publicKey"));
    co_return CommandResult::from_done(co_await std::move(approve));
}

QCoro::Task<CommandResult> save_skill_md_local(AppState &, CommandArgs args) {
    // Writing the skill text is blocking file work, so it runs on the pool with copies of both
    // arguments.
    auto job = [content = args.text("content"), user_id = args.text("userId")] {
        return write_skill_md(content, user_id);
    };
    co_return CommandResult::from_done(co_await run_blocking(std::move(job)));
}

QCoro::Task<CommandResult> import_skill_local(AppState &, CommandArgs args) {
    auto job = [source = args.text("sourcePath"), user_id = args.text("userId")] {
        return copy_skill_folder(source, user_id);
    };
    // On success the page gets the text copy_skill_folder answers.
    Result<std::string> skill = co_await run_blocking(std::move(job));
    if (!skill) co_return CommandResult::failure(skill.error());
    co_return CommandResult::success(std::move(*skill));
}

QCoro::Task<CommandResult> clawhub_uninstall(AppState &, CommandArgs args) {
    // The skill folder to remove is named by the "slug" argument within the given user's folder.
    auto job = [slug = args.text("slug"), user_id = args.text("userId")] { return remove_skill_folder(slug, user_id); };
    co_return CommandResult::from_done(co_await run_blocking(std::move(job)));
}
