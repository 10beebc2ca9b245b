#include "core/command_registry.h"

#include "core/catalogue.h"

#include <stdexcept>

namespace {

void check_registration(std::string_view name, bool is_inline) {
    const CommandSpec *spec = find_command(name);
    if (!spec)
        throw std::logic_error("registering a body for a command outside the catalogue: " + std::string(name));
    if (spec->is_inline != is_inline)
        throw std::logic_error("registering a body for " + std::string(name) +
                               (spec->is_inline ? ", an inline command, as a task" : ", a task command, as inline"));
}

template <typename Map>
const typename Map::mapped_type *find_in(const Map &map, std::string_view name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void CommandRegistry::add(std::string_view name, CommandBody body) {
    check_registration(name, false);
    bodies_[std::string(name)] = std::move(body);
}

void CommandRegistry::add_inline(std::string_view name, InlineBody body) {
    check_registration(name, true);
    inline_bodies_[std::string(name)] = std::move(body);
}

const CommandBody *CommandRegistry::find(std::string_view name) const { return find_in(bodies_, name); }

const InlineBody *CommandRegistry::find_inline(std::string_view name) const {
    return find_in(inline_bodies_, name);
}
