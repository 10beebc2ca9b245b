#include "core/app_state.h"
#include "core/log.h"
#include "link/link_commands.h"
#include "link/ws_client.h"

QCoro::Task<CommandResult> disconnect_server_command(AppState &state, CommandArgs) {
    log_line(std::string(CMD_TAG) + "disconnect_server called");
    auto link = state.link_client;
    auto guard = co_await link->mutex.lock();
    log_line(std::string(CMD_TAG) + "disconnect_server: was_connected=" +
             (link->value.connected() ? "true" : "false"));
    co_await link->value.disconnect();
    co_return CommandResult::success();
}
