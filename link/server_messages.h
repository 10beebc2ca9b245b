#pragma once
// The page's messages to the server: one row per command, naming the frame
// type and the function that builds the payload from the command's
// arguments. Every row runs the same way (send_server_message): lock the
// link client, build the payload, send one frame, answer null or the error.
// A new message is one row in server_messages.cpp.
#include "core/args.h"
#include "core/command_result.h"
#include "core/json.h"

#include <QCoroTask>

#include <span>
#include <string_view>

struct AppState;

struct ServerMessage {
    std::string_view command;     // the page command
    std::string_view frame_type;  // the frame it sends
    json (*payload)(const CommandArgs &args);
};

std::span<const ServerMessage> server_messages();

QCoro::Task<CommandResult> send_server_message(AppState &state, ServerMessage message, CommandArgs args);
