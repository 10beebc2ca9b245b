// The page's skill requests: list, library, settings, toggle, install, remove.
#include "link/link_commands.h"
#include "link/link_send.h"

QCoro::Task<CommandResult> request_skill_list_command(AppState &state, CommandArgs) {
    co_return co_await send_link_frame(state, "skill.list.request", json::object());
}

QCoro::Task<CommandResult> request_skill_library_command(AppState &state, CommandArgs) {
    co_return co_await send_link_frame(state, "skill.library.request", json::object());
}

QCoro::Task<CommandResult> request_skill_config_command(AppState &state, CommandArgs args) {
    json payload = json::object();
    payload["skillName"] = args.text("skillName");
    co_return co_await send_link_frame(state, "skill.config.get", std::move(payload));
}

QCoro::Task<CommandResult> set_skill_config_command(AppState &state, CommandArgs args) {
    json payload = json::object();
    payload["skillName"] = args.text("skillName");
    payload["config"] = args.value("config");
    co_return co_await send_link_frame(state, "skill.config.set", std::move(payload));
}

QCoro::Task<CommandResult> toggle_skill_command(AppState &state, CommandArgs args) {
    json payload = json::object();
    payload["skillName"] = args.text("name");
    payload["enabled"] = args.boolean("enabled");
    co_return co_await send_link_frame(state, "skill.toggle", std::move(payload));
}

namespace {
json skill_install_payload(const CommandArgs &args) {
    json payload = json::object();
    payload["skillName"] = args.text("name");
    if (auto agent = args.opt_text("agentType")) payload["agentType"] = *agent;
    return payload;
}
}  // namespace

QCoro::Task<CommandResult> install_skill_command(AppState &state, CommandArgs args) {
    co_return co_await send_link_frame(state, "skill.install", skill_install_payload(args));
}

QCoro::Task<CommandResult> uninstall_skill_command(AppState &state, CommandArgs args) {
    co_return co_await send_link_frame(state, "skill.uninstall", skill_install_payload(args));
}
