#pragma once
// The common road of the page's chat, vault and skill commands: lock the
// link client, run one of its send operations, answer null or the error.
#include "core/app_state.h"
#include "core/command_result.h"
#include "link/ws_client.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

using LinkSend = std::function<QCoro::Task<std::optional<std::string>>(WsClient &)>;

QCoro::Task<CommandResult> with_link_client(AppState &state, LinkSend send);
