// The page's skill requests: list, library, settings, toggle, install, remove.
#include "link/link_commands.h"
#include "link/link_send.h"

QCoro::Task<CommandResult> request_skill_list(AppState &state, CommandArgs) {
    LinkSend send = [](WsClient &link) { return link.send_skill_list_request(); };
    co_return co_await with_link_client(state, std::move(send));
}

QCoro::Task<CommandResult> request_skill_library(AppState &state, CommandArgs) {
    LinkSend send = [](WsClient &link) { return link.send_skill_library_request(); };
    co_return co_await with_link_client(state, std::move(send));
}

QCoro::Task<CommandResult> request_skill_config(AppState &state, CommandArgs args) {
    LinkSend send = [args](WsClient &link) { return link.send_skill_config_get(args.text("skillName")); };
    co_return co_await with_link_client(state, std::move(send));
}

QCoro::Task<CommandResult> set_skill_config(AppState &state, CommandArgs args) {
    LinkSend send = [args](WsClient &link) {
        return link.send_skill_config_set(args.text("skillName"), args.value("config"));
    };
    co_return co_await with_link_client(state, std::move(send));
}

QCoro::Task<CommandResult> toggle_skill(AppState &state, CommandArgs args) {
    LinkSend send = [args](WsClient &link) { return link.send_skill_toggle(args.text("name"), args.boolean("enabled")); };
    co_return co_await with_link_client(state, std::move(send));
}

QCoro::Task<CommandResult> install_skill(AppState &state, CommandArgs args) {
    LinkSend send = [args](WsClient &link) {
        return link.send_skill_install(args.text("name"), args.opt_text("agentType"));
    };
    co_return co_await with_link_client(state, std::move(send));
}

QCoro::Task<CommandResult> uninstall_skill(AppState &state, CommandArgs args) {
    LinkSend send = [args](WsClient &link) {
        return link.send_skill_uninstall(args.text("name"), args.opt_text("agentType"));
    };
    co_return co_await with_link_client(state, std::move(send));
}
