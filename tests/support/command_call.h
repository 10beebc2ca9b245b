#pragma once
// Runs one page command body in-process (argument reading included) on the
// calling thread's event loop, as the dispatcher's task would.
#include "core/args.h"
#include "core/command_result.h"

#include <string_view>

CommandResult call_command(std::string_view name, const json &raw_args);

struct AppState;
// The state every call_command runs against (a test sets the connected
// service there, say).
AppState &command_state();
