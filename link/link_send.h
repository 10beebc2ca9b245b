#pragma once
// The common road of the page's chat, vault and skill commands: lock the
// link client, build one frame, send it through the writer.
#include "app/command_result.h"
#include "app/json.h"

#include <QCoroTask>

#include <string>

struct AppState;

QCoro::Task<CommandResult> send_link_frame(AppState &state, std::string type, json payload);
