#include "app/dispatcher.h"

#include "core/app_state.h"
#include "core/catalogue.h"
#include "core/runtime_thread.h"

#include <exception>

namespace {

QCoro::Task<> run_command_task(const CommandSpec *spec, json args, ChannelFactory make_channel,
                               Dispatcher::Reply reply, CommandBody body, AppState *state) {
    // Arguments are read inside the task, in catalogue order. Nothing thrown
    // here may leave the task: it becomes the command's error.
    CommandResult result;
    try {
        auto read = read_command_args(*spec, args, make_channel);
        if (!read)
            result = CommandResult::failure(read.error());
        else if (!body)
            result = CommandResult::failure(Dispatcher::not_available_text(spec->name));
        else
            result = co_await body(*state, std::move(*read));
    } catch (const std::exception &e) {
        result = CommandResult::failure(e.what());
    }
    reply(std::move(result));
}

}  // namespace

Dispatcher::Dispatcher(AppState &state, Runtime &runtime, CommandRegistry registry)
    : state_(state), runtime_(runtime), registry_(std::move(registry)) {}

std::string Dispatcher::not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string Dispatcher::not_available_text(std::string_view name) {
    return "Command " + std::string(name) + " is not available in this build";
}

bool Dispatcher::invoke(const std::string &name, json args, ChannelFactory make_channel, Reply reply) {
    const CommandSpec *spec = find_command(name);
    if (!spec) return false;

    if (spec->is_inline) {
        auto read = read_command_args(*spec, args, make_channel);
        if (!read) {
            reply(CommandResult::failure(read.error()));
            return true;
        }
        const InlineBody *body = registry_.find_inline(name);
        if (!body)
            reply(CommandResult::failure(not_available_text(name)));
        else
            reply((*body)(state_, std::move(*read)));
        return true;
    }

    const CommandBody *body = registry_.find(name);
    CommandBody body_copy = body ? *body : CommandBody{};
    AppState *state = &state_;
    // The coroutine takes everything by value: a lambda's captures would not
    // outlive its first suspension.
    runtime_.spawn([spec, args = std::move(args), make_channel = std::move(make_channel),
                    reply = std::move(reply), body = std::move(body_copy), state]() {
        return run_command_task(spec, args, make_channel, reply, body, state);
    });
    return true;
}
