#pragma once
// The executor of the server's local actions.
#include "core/action_context.h"
#include "core/json.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

namespace skill_executor {

// Outcome of one action: a JSON value on success, else an error text.
struct ActionOutcome {
    bool ok = true;
    json data;
    std::string error;
    static ActionOutcome success(json d) { return {true, std::move(d), {}}; }
    static ActionOutcome failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Runs the named action ("run_shell", "read_file", ...) with the server's
// arguments; `context` tells where the MCP bridge and the server are.
// Unknown names fail with "Unknown function: NAME".
QCoro::Task<ActionOutcome> execute_local_command(std::string function, json arguments, ActionContext context);

}  // namespace skill_executor
