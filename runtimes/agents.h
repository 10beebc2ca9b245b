#pragma once
// User-launched agents (the page commands in agent_commands.cpp): thin
// layers over the process manager; each locks it for its one call.
#include "core/json.h"
#include "core/result.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AppState;

// Starts `command` with `args` as the managed child `name` (replacing one
// of that name); answers its pid.
QCoro::Task<Result<uint32_t>> spawn_agent(AppState &state, std::string name, std::string command,
                                          std::vector<std::string> args);
// Every managed child as an AgentStatus record {"name", "status", "pid"}.
QCoro::Task<ojson> agent_statuses(AppState &state);
QCoro::Task<> kill_agent(AppState &state, std::string name);
// The last `lines` (100 when none) captured lines of `name`, oldest first.
QCoro::Task<Result<std::vector<std::string>>> agent_log_tail(AppState &state, std::string name,
                                                             std::optional<uint64_t> lines);
