#include "link/link_commands.h"
#include "link/link_send.h"

QCoro::Task<CommandResult> send_vault_password(AppState &state, CommandArgs args) {
    LinkSend send = [args](WsClient &link) {
        return link.send_vault_password(args.text("password"), args.opt_text("confirmPassword"),
                                        args.boolean("isSetup"));
    };
    co_return co_await with_link_client(state, std::move(send));
}
