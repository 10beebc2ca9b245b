#pragma once
// Runs one page command body in-process (argument reading included) on the
// calling thread's event loop, as the dispatcher's task would.
#include "core/args.h"
#include "core/command_result.h"

#include <string_view>

CommandResult call_command(std::string_view name, const json &raw_args);

struct AppState;
struct Limits;
// The state every call_command runs against (a test sets the connected
// service there, say); its limits are Limits::from_environment().
AppState &command_state();

// A state of its own whose rooms keep `limits` (a test's short figures),
// for the call_command below; it lives as long as the test program.
AppState &state_with_limits(const Limits &limits);
CommandResult call_command(AppState &state, std::string_view name, const json &raw_args);
