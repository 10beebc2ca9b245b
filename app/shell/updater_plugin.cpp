// The self-update plugin: plugin:updater|check, download, install and
// download_and_install, run on the runtime thread by the process's one
// updater (endpoint and public key from the build-time configuration).
#include "app/app_config.h"
#include "app/shell/plugin_registry.h"
#include "core/runtime_thread.h"
#include "update/update_plugin.h"
#include "update/updater.h"

#include <functional>

namespace {

// Made on first use, on the runtime thread (its network objects live there).
Updater &shell_updater(const AppConfig *config) {
    static Updater updater([config]() {
        SelfUpdateConfig c = default_updater_config();
        if (config) {
            if (!config->updater.endpoint.isEmpty()) c.endpoint = config->updater.endpoint;
            if (!config->updater.public_key.isEmpty()) c.public_key = config->updater.public_key.toStdString();
            if (!config->version.isEmpty()) c.current_version = config->version;
        }
        return c;
    }());
    return updater;
}

// A free coroutine: its parameters are copied into its own frame, so
// nothing it uses belongs to a closure that is gone once it suspends.
QCoro::Task<> run_updater_call(const AppConfig *config, std::function<void(CommandResult)> reply, json args,
                               std::string command, Channel on_event) {
    CommandResult r = co_await run_updater_command(shell_updater(config), command, std::move(args), on_event);
    reply(std::move(r));
}

// The updater and its table of pending updates belong to the runtime thread.
QCoro::Task<> close_on_runtime(const AppConfig *config, uint32_t rid, std::function<void(CommandResult)> reply) {
    reply(close_update(shell_updater(config), rid));
    co_return;
}

void run_on_runtime(PluginHost &host, PluginCall call, std::string command) {
    Channel on_event;
    if (call.make_channel) {
        auto it = call.args.find("onEvent");
        if (it != call.args.end()) on_event = call.make_channel("onEvent", *it);
    }
    const AppConfig *config = host.config;
    auto reply = call.reply;
    json args = call.args;
    host.runtime->spawn([config, reply, args, command, on_event]() {
        return run_updater_call(config, reply, args, command, on_event);
    });
}

void updater_check(PluginHost &host, PluginCall call) { run_on_runtime(host, std::move(call), "check"); }

void updater_download(PluginHost &host, PluginCall call) { run_on_runtime(host, std::move(call), "download"); }

void updater_install(PluginHost &host, PluginCall call) { run_on_runtime(host, std::move(call), "install"); }

void updater_download_and_install(PluginHost &host, PluginCall call) {
    run_on_runtime(host, std::move(call), "download_and_install");
}

}  // namespace

void close_updater_resource(PluginHost &host, uint32_t rid, std::function<void(CommandResult)> reply) {
    if (!host.runtime) {
        reply(CommandResult::failure("resource id " + std::to_string(rid) + " is invalid"));
        return;
    }
    const AppConfig *config = host.config;
    host.runtime->spawn([config, rid, reply]() { return close_on_runtime(config, rid, reply); });
}

void register_updater_plugins(PluginRegistry &registry) {
    registry.add("updater|check", updater_check);
    registry.add("updater|download", updater_download);
    registry.add("updater|install", updater_install);
    registry.add("updater|download_and_install", updater_download_and_install);
}
