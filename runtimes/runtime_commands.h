#pragma once
// The page commands whose bodies live in this folder, one function per
// command under the command's own name, registered by
// register_runtime_commands (commands.cpp).
#include "core/args.h"
#include "core/command_result.h"

#include <QCoroTask>

struct AppState;
class CommandRegistry;

void register_runtime_commands(CommandRegistry &r);

// mcp_bridge_commands.cpp
QCoro::Task<CommandResult> start_mcp_bridge(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> stop_mcp_bridge(AppState &state, CommandArgs args);

// agent_commands.cpp
QCoro::Task<CommandResult> launch_agent(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> list_agents(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> stop_agent(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> get_agent_logs(AppState &state, CommandArgs args);

// openclaw_commands.cpp
QCoro::Task<CommandResult> check_openclaw_prerequisites(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> install_openclaw(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> upgrade_openclaw(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> check_local_openclaw_installed(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> update_local_openclaw_config(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> start_local_openclaw(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> stop_local_openclaw(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> get_local_openclaw_status(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> approve_local_openclaw_device(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> save_skill_md_local(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> import_skill_local(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> clawhub_uninstall(AppState &state, CommandArgs args);

// copaw_commands.cpp
QCoro::Task<CommandResult> check_copaw_prerequisites(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> install_python_for_copaw(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> check_local_copaw_installed(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> install_copaw(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> start_local_copaw(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> stop_local_copaw(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> get_local_copaw_status(AppState &state, CommandArgs args);
