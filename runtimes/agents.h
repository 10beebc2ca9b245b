#pragma once
// User-launched agents (the page commands in agent_commands.cpp): thin
// layers over the process manager; each locks it for its one call.
#include "core/command_result.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AppState;

QCoro::Task<CommandResult> spawn_agent(AppState &state, std::string name, std::string command,
                                        std::vector<std::string> args);
QCoro::Task<CommandResult> agent_statuses(AppState &state);
QCoro::Task<CommandResult> kill_agent(AppState &state, std::string name);
QCoro::Task<CommandResult> agent_log_tail(AppState &state, std::string name,
                                          std::optional<uint64_t> lines);
