#include "core/command_registry.h"

#include "core/catalogue.h"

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
