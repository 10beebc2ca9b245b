#pragma once
// What the link client hands its read loop and every task the loop starts
// (a server action's answer, an MCP sync): how actions run, the link's
// limits and the actions' shared state.
#include "core/action_context.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"

#include <QCoroTask>

#include <functional>
#include <string>

// Runs one server action (the executor's entry point by default) with the
// app's action context, carrying the share of the actions' byte budget the
// link keeps for this action's answer.
using ActionRunner =
    std::function<QCoro::Task<Result<json>>(std::string function, json arguments, ActionContext context)>;

// What the read loop and the tasks it starts share with the client.
struct LinkContext {
    ActionRunner run_action;
    LinkLimits limits;      // fixed when the client is made
    ActionContext actions;  // the bridge the link registers and syncs
};
