#include "link/link_commands.h"
#include "link/link_send.h"

QCoro::Task<CommandResult> send_message(AppState &state, CommandArgs args) {
    LinkSend send = [args](WsClient &link) {
        return link.send_chat(args.text("conversationId"), args.text("content"), args.value("history"),
                              args.opt_text("model"), args.opt_bool("compareMode").value_or(false),
                              args.opt_json_list("attachments"));
    };
    co_return co_await with_link_client(state, std::move(send));
}
