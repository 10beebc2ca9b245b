// The page's chat, vault and skill messages to the server. Optional values
// that are absent are left out of a payload, never null.
#include "link/server_messages.h"

#include "core/app_state.h"
#include "link/ws_client.h"

namespace {

json empty_payload(const CommandArgs &) { return json::object(); }

json chat_payload(const CommandArgs &args) {
    json payload = json::object();
    payload["conversationId"] = args.text("conversationId");
    payload["content"] = args.text("content");
    json entries = json::array();
    for (const auto &m : args.value("history"))
        entries.push_back(json{{"role", m.at("role")}, {"content", m.at("content")}});
    payload["history"] = std::move(entries);
    if (auto model = args.opt_text("model")) payload["model"] = std::move(*model);
    if (args.opt_bool("compareMode").value_or(false)) payload["compareMode"] = true;
    if (auto attachments = args.opt_json_list("attachments")) payload["attachments"] = std::move(*attachments);
    return payload;
}

json vault_password_payload(const CommandArgs &args) {
    json payload = json::object();
    payload["password"] = args.text("password");
    if (auto confirm = args.opt_text("confirmPassword")) payload["confirmPassword"] = std::move(*confirm);
    payload["isSetup"] = args.boolean("isSetup");
    return payload;
}

json skill_config_get_payload(const CommandArgs &args) {
    json payload = json::object();
    payload["skillName"] = args.text("skillName");
    return payload;
}

json skill_config_set_payload(const CommandArgs &args) {
    json payload = json::object();
    payload["skillName"] = args.text("skillName");
    payload["config"] = args.value("config");
    return payload;
}

json skill_toggle_payload(const CommandArgs &args) {
    json payload = json::object();
    payload["skillName"] = args.text("name");
    payload["enabled"] = args.boolean("enabled");
    return payload;
}

// install_skill, uninstall_skill
json skill_agent_payload(const CommandArgs &args) {
    json payload = json::object();
    payload["skillName"] = args.text("name");
    if (auto agent_type = args.opt_text("agentType")) payload["agentType"] = std::move(*agent_type);
    return payload;
}

constexpr ServerMessage kServerMessages[] = {
    {"send_message", "chat.send", chat_payload},
    {"stop_generation", "chat.stop", empty_payload},
    {"send_vault_password", "vault.password", vault_password_payload},
    {"request_skill_list", "skill.list.request", empty_payload},
    {"request_skill_library", "skill.library.request", empty_payload},
    {"request_skill_config", "skill.config.get", skill_config_get_payload},
    {"set_skill_config", "skill.config.set", skill_config_set_payload},
    {"toggle_skill", "skill.toggle", skill_toggle_payload},
    {"install_skill", "skill.install", skill_agent_payload},
    {"uninstall_skill", "skill.uninstall", skill_agent_payload},
};

}  // namespace

std::span<const ServerMessage> server_messages() { return kServerMessages; }

QCoro::Task<CommandResult> send_server_message(AppState &state, ServerMessage message, CommandArgs args) {
    auto link = state.link_client;
    auto guard = co_await link->mutex.lock();
    json payload = message.payload(args);
    Result<void> sent = co_await link->value.send_frame(std::string(message.frame_type), std::move(payload));
    co_return CommandResult::from_done(std::move(sent));
}
