#include "support/command_call.h"

#include "app/command_table.h"
#include "app/build_app_state.h"
#include "core/app_state.h"
#include "core/catalogue.h"
#include "link/ws_client.h"
#include "processes/process_manager.h"
#include "support/coro_test.h"

AppState &command_state() {
    static AppState *state = build_app_state(Limits::from_environment());
    return *state;
}

AppState &state_with_limits(const Limits &limits) { return *build_app_state(limits); }

CommandResult call_command(std::string_view name, const json &raw_args) {
    return call_command(command_state(), name, raw_args);
}

CommandResult call_command(AppState &state_ref, std::string_view name, const json &raw_args) {
    AppState *state = &state_ref;
    static CommandRegistry registry = make_command_registry();
    const CommandSpec *spec = find_command(name);
    if (!spec) return CommandResult::failure("no such command");
    const auto no_channels = [](std::string_view, const json &) -> Channel { return nullptr; };
    Result<CommandArgs> read = read_command_args(*spec, raw_args, no_channels);
    if (!read) return CommandResult::failure(read.error());
    const CommandBody *body = registry.find(name);
    if (!body) return CommandResult::failure("no body registered");
    return run_task((*body)(*state, std::move(*read)));
}
