#pragma once
// The shell's plugin commands ("plugin:PLUGIN|COMMAND" calls from the page).
//
// A call is first checked against the page's grants (AppConfig); a granted
// command runs the body registered under "PLUGIN|COMMAND". Bodies run on the
// GUI thread and answer through call.reply exactly once (from any thread);
// long work goes to host.runtime.
//
// A plugin command is a function `void fn(PluginHost &, PluginCall)` in its
// plugin's file under app/shell/, registered by one
// `registry.add("PLUGIN|COMMAND", fn)` line in that file's
// register_*_plugins; make_plugin_registry() gathers every plugin. Its
// arguments are a row of plugin_catalogue() (core/catalogue.cpp), read
// before the body runs with the same reader as the page's commands.
#include "core/args.h"
#include "core/command_result.h"
#include "core/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct AppConfig;
struct AppState;
class Runtime;

struct PluginHost {
    // Ends the app with `code` the way Quit does; `before_exit` runs last,
    // just before the process ends. Unset: the process ends at once.
    std::function<void(int code, std::function<void()> before_exit)> exit_app;
    const AppConfig *config = nullptr;
    AppState *state = nullptr;
    Runtime *runtime = nullptr;
};

struct PluginCall {
    std::string name;  // "PLUGIN|COMMAND"
    CommandArgs args;  // read against the command's row of plugin_catalogue()
    std::function<void(CommandResult)> reply;  // exactly once, any thread
};

using PluginCommand = std::function<void(PluginHost &host, PluginCall call)>;

class PluginRegistry {
public:
    void add(std::string name, PluginCommand body);
    const PluginCommand *find(std::string_view name) const;

private:
    std::map<std::string, PluginCommand, std::less<>> bodies_;
};

// "Command NAME not allowed by ACL"
std::string plugin_not_allowed_text(std::string_view full_name);

// Handles one "plugin:..." call: checks the grants, reads the arguments
// against the plugin catalogue, then runs the body from `registry`. Granted
// commands without a body answer a clear error.
void dispatch_plugin_call(PluginHost &host, const PluginRegistry &registry, const std::string &full_name,
                          json args, ChannelFactory make_channel, std::function<void(CommandResult)> reply);

// Every plugin command of the app.
PluginRegistry make_plugin_registry();
// The shell's own plugin commands (shell_plugins.cpp): shell|open,
// process|exit, process|restart, resources|close, app|version, app|name.
void register_shell_plugins(PluginRegistry &registry);
// The self-updater's (updater_plugin.cpp): updater|check, updater|download,
// updater|install, updater|download_and_install.
void register_updater_plugins(PluginRegistry &registry);

// What the page holds by id are the updater's pending updates: drops the
// update `rid` on the runtime thread and answers null, or
// "resource id N is invalid" when there is no such update.
void close_updater_resource(PluginHost &host, uint32_t rid, std::function<void(CommandResult)> reply);
