// Registers the page commands whose bodies live in this folder: the
// connection's own commands and one body per server message.
#include "core/command_registry.h"
#include "link/link_commands.h"
#include "link/server_messages.h"

void register_link_commands(CommandRegistry &r) {
    r.add("connect_server", connect_server);
    r.add("disconnect_server", disconnect_server);
    r.add("get_connection_status", get_connection_status);
    for (const ServerMessage &message : server_messages())
        r.add(message.command, [message](AppState &state, CommandArgs args) {
            return send_server_message(state, message, std::move(args));
        });
}
