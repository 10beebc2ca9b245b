#include "app/command_registry.h"

#include "app/catalogue.h"

#include <stdexcept>

void CommandRegistry::add(std::string_view name, CommandBody body) {
    if (!find_command(name))
        throw std::logic_error("registering a body for a command outside the catalogue: " +
                               std::string(name));
    bodies_[std::string(name)] = std::move(body);
}

const CommandBody *CommandRegistry::find(std::string_view name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second;
}

CommandRegistry make_command_registry() {
    CommandRegistry r;
    register_link_commands(r);
    register_runtime_commands(r);
    register_desktop_commands(r);
    register_secret_commands(r);
    return r;
}
