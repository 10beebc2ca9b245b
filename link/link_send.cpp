#include "link/link_send.h"

#include "app/app_state.h"

QCoro::Task<CommandResult> send_link_frame(AppState &state, std::string type, json payload) {
    auto link = state.link_client;
    auto guard = co_await link->mutex.lock();
    if (auto err = co_await link->value.send_frame(std::move(type), std::move(payload)))
        co_return CommandResult::failure(*err);
    co_return CommandResult::success();
}
