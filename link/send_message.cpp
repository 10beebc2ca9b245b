#include "link/link_commands.h"
#include "link/link_send.h"

json chat_send_payload(const CommandArgs &args) {
    json payload = json::object();
    payload["conversationId"] = args.text("conversationId");
    payload["content"] = args.text("content");
    json history = json::array();
    for (const auto &m : args.value("history")) history.push_back(json{{"role", m["role"]}, {"content", m["content"]}});
    payload["history"] = std::move(history);
    if (auto model = args.opt_text("model")) payload["model"] = *model;
    if (args.opt_bool("compareMode").value_or(false)) payload["compareMode"] = true;
    if (auto attachments = args.opt_json_list("attachments")) payload["attachments"] = *attachments;
    return payload;
}

QCoro::Task<CommandResult> send_message_command(AppState &state, CommandArgs args) {
    co_return co_await send_link_frame(state, "chat.send", chat_send_payload(args));
}
