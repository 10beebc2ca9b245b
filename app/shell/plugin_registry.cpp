/*
 * Keeps the plugin command bodies by name and runs one "plugin:" call. The grant is checked
 * against the host's config first. Then the body and its argument spec are looked up, the
 * arguments are read, and the body receives the reply. make_plugin_registry fills the registry
 * from the shell and updater registration functions.
 */
#include "app/shell/plugin_registry.h"

#include "app/app_config.h"

// A second add under the same name replaces the earlier body.
void PluginRegistry::add(std::string name, PluginCommand body) { bodies_[std::move(name)] = std::move(body); }

const PluginCommand *PluginRegistry::find(std::string_view name) const {
    // The transparent comparator lets a string_view be looked up without building a std::string.
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second;
}

PluginRegistry make_plugin_registry() {
    PluginRegistry registry;
    register_shell_plugins(registry);
    register_updater_plugins(registry);
    return registry;
}

std::string plugin_not_allowed_text(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

void dispatch_plugin_call(PluginHost &host, const PluginRegistry &registry, const std::string &full_name,
                          json args, ChannelFactory make_channel, std::function<void(CommandResult)> reply) {
    // A host with no config denies every plugin command.
    if (!host.config || !host.config->allows_plugin_command(full_name)) {
        reply(CommandResult::failure(plugin_not_allowed_text(full_name)));
        return;
    }
    // Strips the prefix, so "plugin:app|version" becomes "app|version", the key used by both
    // lookups.
    const std::string name = full_name.substr(std::string_view("plugin:").size());
    // A plugin command needs both its body and its table of arguments.
    const PluginCommand *body = registry.find(name);
    const CommandSpec *spec = find_plugin_command(name);
    if (!body || !spec) {
        reply(CommandResult::failure("Command " + full_name + " is not available in this build"));
        return;
    }
    // A plugin command takes a null argument as a missing one.
    json given = json::object();
    // Only object arguments are kept, with null members dropped. For example, {"a":1,"b":null}
    // becomes {"a":1}, and a non-object argument becomes {}.
    if (args.is_object())
        for (auto &[key, value] : args.items())
            if (!value.is_null()) given[key] = std::move(value);
    auto read = read_command_args(*spec, given, make_channel);
    if (!read) {
        reply(CommandResult::failure(read.error()));
        return;
    }
    (*body)(host, PluginCall{name, std::move(*read), std::move(reply)});
}
