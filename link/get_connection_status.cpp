#include "core/app_state.h"
#include "link/link_commands.h"
#include "link/ws_client.h"

QCoro::Task<CommandResult> get_connection_status_command(AppState &state, CommandArgs) {
    auto link = state.link_client;
    auto guard = co_await link->mutex.lock();
    co_return CommandResult::success(link->value.connected());
}
