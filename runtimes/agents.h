#pragma once
// User-launched agents: launch_agent, list_agents, stop_agent, get_agent_logs.
// Thin layers over the process manager; each locks it for its one call.
#include "core/command_result.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AppState;
class CommandRegistry;

QCoro::Task<CommandResult> launch_agent(AppState &state, std::string name, std::string command,
                                        std::vector<std::string> args);
QCoro::Task<CommandResult> list_agents(AppState &state);
QCoro::Task<CommandResult> stop_agent(AppState &state, std::string name);
QCoro::Task<CommandResult> get_agent_logs(AppState &state, std::string name,
                                          std::optional<uint64_t> lines);

void register_agent_commands(CommandRegistry &r);
