#pragma once
// Bodies of the link's page commands.
#include "core/args.h"
#include "core/command_result.h"
#include "link/debug_text.h"

#include <QCoroTask>

struct AppState;
class CommandRegistry;

// Registers the link commands (commands.cpp).
void register_link_commands(CommandRegistry &r);

QCoro::Task<CommandResult> connect_server_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> disconnect_server_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> get_connection_status_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> send_message_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> stop_generation_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> send_vault_password_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> request_skill_list_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> request_skill_library_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> request_skill_config_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> set_skill_config_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> toggle_skill_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> install_skill_command(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> uninstall_skill_command(AppState &state, CommandArgs args);

