// The self-update plugin: plugin:updater|check, download, install and
// download_and_install, run on the runtime thread by the process's one
// updater (endpoint and public key from the build-time configuration).
//   plugin:updater|check                -> update object or null
//   plugin:updater|download             {rid, onEvent}
//   plugin:updater|install              {rid}
//   plugin:updater|download_and_install {rid, onEvent}
// `onEvent` receives {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}} and {"event":"Finished"}.
#include "app/app_config.h"
#include "app/shell/plugin_registry.h"
#include "core/app_state.h"
#include "core/runtime_thread.h"
#include "update/updater.h"

#include <functional>

namespace {

// What the process's updater is made from: the app's configuration and the
// updater's part of the app's limits (both fixed at start).
struct UpdaterSetup {
    const AppConfig *config = nullptr;
    UpdaterLimits limits;
};

UpdaterSetup updater_setup(const PluginHost &host) {
    return UpdaterSetup{host.config, host.state ? host.state->limits.updater : UpdaterLimits{}};
}

// Made on first use, on the runtime thread (its network objects live there).
Updater &shell_updater(const UpdaterSetup &setup) {
    static Updater updater([&setup]() {
        const AppConfig *config = setup.config;
        SelfUpdateConfig c = default_updater_config();
        c.limits = setup.limits;
        if (config) {
            if (!config->updater.endpoint.isEmpty()) c.endpoint = config->updater.endpoint;
            if (!config->updater.public_key.isEmpty()) c.public_key = config->updater.public_key.toStdString();
            if (!config->version.isEmpty()) c.current_version = config->version;
        }
        return c;
    }());
    return updater;
}

// Free coroutines: their parameters are copied into their own frames, so
// nothing they use belongs to a closure that is gone once they suspend.
QCoro::Task<> check_on_runtime(UpdaterSetup setup, std::function<void(CommandResult)> reply) {
    Result<json> r = co_await shell_updater(setup).check();
    reply(CommandResult::from_json(std::move(r)));
}

QCoro::Task<> download_on_runtime(UpdaterSetup setup, std::function<void(CommandResult)> reply, uint64_t rid,
                                  Channel on_event) {
    Result<void> r = co_await shell_updater(setup).download(rid, std::move(on_event));
    reply(CommandResult::from_done(std::move(r)));
}

QCoro::Task<> install_on_runtime(UpdaterSetup setup, std::function<void(CommandResult)> reply, uint64_t rid) {
    Result<void> r = co_await shell_updater(setup).install(rid);
    reply(CommandResult::from_done(std::move(r)));
}

QCoro::Task<> download_and_install_on_runtime(UpdaterSetup setup, std::function<void(CommandResult)> reply,
                                              uint64_t rid, Channel on_event) {
    Result<void> r = co_await shell_updater(setup).download_and_install(rid, std::move(on_event));
    reply(CommandResult::from_done(std::move(r)));
}

// The updater and its table of pending updates belong to the runtime thread.
QCoro::Task<> close_on_runtime(UpdaterSetup setup, uint32_t rid, std::function<void(CommandResult)> reply) {
    reply(CommandResult::from_done(close_update(shell_updater(setup), rid)));
    co_return;
}

void updater_check(PluginHost &host, PluginCall call) {
    const UpdaterSetup setup = updater_setup(host);
    auto reply = std::move(call.reply);
    host.runtime->spawn([setup, reply]() { return check_on_runtime(setup, reply); });
}

void updater_download(PluginHost &host, PluginCall call) {
    const UpdaterSetup setup = updater_setup(host);
    auto reply = std::move(call.reply);
    const uint64_t rid = call.args.count("rid");
    Channel on_event = call.args.channel("onEvent");
    host.runtime->spawn([setup, reply, rid, on_event]() { return download_on_runtime(setup, reply, rid, on_event); });
}

void updater_install(PluginHost &host, PluginCall call) {
    const UpdaterSetup setup = updater_setup(host);
    auto reply = std::move(call.reply);
    const uint64_t rid = call.args.count("rid");
    host.runtime->spawn([setup, reply, rid]() { return install_on_runtime(setup, reply, rid); });
}

void updater_download_and_install(PluginHost &host, PluginCall call) {
    const UpdaterSetup setup = updater_setup(host);
    auto reply = std::move(call.reply);
    const uint64_t rid = call.args.count("rid");
    Channel on_event = call.args.channel("onEvent");
    host.runtime->spawn([setup, reply, rid, on_event]() {
        return download_and_install_on_runtime(setup, reply, rid, on_event);
    });
}

}  // namespace

void close_updater_resource(PluginHost &host, uint32_t rid, std::function<void(CommandResult)> reply) {
    if (!host.runtime) {
        reply(CommandResult::failure("resource id " + std::to_string(rid) + " is invalid"));
        return;
    }
    const UpdaterSetup setup = updater_setup(host);
    host.runtime->spawn([setup, rid, reply]() { return close_on_runtime(setup, rid, reply); });
}

void register_updater_plugins(PluginRegistry &registry) {
    registry.add("updater|check", updater_check);
    registry.add("updater|download", updater_download);
    registry.add("updater|install", updater_install);
    registry.add("updater|download_and_install", updater_download_and_install);
}
