#include "link/link_commands.h"
#include "link/link_send.h"

QCoro::Task<CommandResult> stop_generation(AppState &state, CommandArgs) {
    LinkSend send = [](WsClient &link) { return link.stop_chat(); };
    co_return co_await with_link_client(state, std::move(send));
}
