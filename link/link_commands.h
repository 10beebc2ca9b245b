#pragma once
// The link's page commands: the connection's own (connection_commands.cpp)
// and the messages to the server (server_messages.h).
#include "core/args.h"
#include "core/command_result.h"
#include "core/debug_text.h"

#include <QCoroTask>

struct AppState;
class CommandRegistry;

// Registers the link commands (commands.cpp).
void register_link_commands(CommandRegistry &r);

QCoro::Task<CommandResult> connect_server(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> disconnect_server(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> get_connection_status(AppState &state, CommandArgs args);
