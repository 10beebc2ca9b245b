#include "link/link_commands.h"
#include "link/link_send.h"

QCoro::Task<CommandResult> stop_generation_command(AppState &state, CommandArgs) {
    co_return co_await send_link_frame(state, "chat.stop", json::object());
}
