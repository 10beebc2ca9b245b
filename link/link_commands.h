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

QCoro::Task<CommandResult> connect_server(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> disconnect_server(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> get_connection_status(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> send_message(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> stop_generation(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> send_vault_password(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> request_skill_list(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> request_skill_library(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> request_skill_config(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> set_skill_config(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> toggle_skill(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> install_skill(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> uninstall_skill(AppState &state, CommandArgs args);

