#include "link/link_send.h"

QCoro::Task<CommandResult> with_link_client(AppState &state, LinkSend send) {
    auto link = state.link_client;
    auto guard = co_await link->mutex.lock();
    std::optional<std::string> error = co_await send(link->value);
    if (error) co_return CommandResult::failure(*error);
    co_return CommandResult::success();
}
