#pragma once
// invoke_handler: matches a page call's name against the catalogue, answers
// the inline commands (open_url, frontend_log) on the caller's thread, and
// starts every other command as a coroutine on the runtime thread. It never
// waits for a body. Both kinds of body come from the CommandRegistry.
#include "core/args.h"
#include "core/command_registry.h"
#include "core/command_result.h"

#include <functional>
#include <string>

struct AppState;
class Runtime;

class Dispatcher {
public:
    // Called exactly once per handled call; from the caller's thread for the
    // inline commands, from the runtime thread for the others.
    using Reply = std::function<void(CommandResult)>;

    Dispatcher(AppState &state, Runtime &runtime, CommandRegistry registry);

    // Returns false when `name` is not a command (nothing else happens; the
    // transport answers not_found_text(name)).
    bool invoke(const std::string &name, json args, ChannelFactory make_channel, Reply reply);

    static std::string not_found_text(std::string_view name);
    // A catalogue command without a registered body.
    static std::string not_available_text(std::string_view name);

private:
    AppState &state_;
    Runtime &runtime_;
    CommandRegistry registry_;
};

// The two inline commands (inline_commands.cpp): synchronous, on the
// caller's thread.
CommandResult open_url(AppState &state, CommandArgs args);
CommandResult frontend_log(AppState &state, CommandArgs args);
// Registers them: r.add_inline("name", name).
void register_inline_commands(CommandRegistry &r);
