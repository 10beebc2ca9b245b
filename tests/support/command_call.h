#pragma once
// Runs one page command body in-process (argument reading included) on the
// calling thread's event loop, as the dispatcher's task would.
#include "app/args.h"
#include "app/command_result.h"

#include <string_view>

CommandResult call_command(std::string_view name, const json &raw_args);
