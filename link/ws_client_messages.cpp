// The page's chat, vault and skill messages: one frame each, sent through
// the writer. Optional values that are absent are left out, never null.
#include "link/ws_client.h"

namespace {

// Builds the payload shared by install and uninstall: {skillName} plus agentType only when one is
// given, so an absent agent type leaves the key out rather than sending null.
json skill_payload(std::string skill_name, std::optional<std::string> agent_type) {
    json payload = json::object();
    payload["skillName"] = std::move(skill_name);
    if (agent_type) payload["agentType"] = std::move(*agent_type);
    return payload;
}

}  // namespace

QCoro::Task<std::optional<std::string>> WsClient::send_chat(std::string conversation_id, std::string content,
                                                            json history, std::optional<std::string> model,
                                                            bool compare_mode, std::optional<json> attachments) {
    json payload = json::object();
    payload["conversationId"] = std::move(conversation_id);
    payload["content"] = std::move(content);
    json entries = json::array();
    // Each history entry is cut down to its role and content; any other keys an entry carries are
    // not sent.
    for (const auto &m : history) entries.push_back(json{{"role", m.at("role")}, {"content", m.at("content")}});
    payload["history"] = std::move(entries);
    if (model) payload["model"] = std::move(*model);
    // compareMode is only ever sent as true; when it is off, the key is left out rather than set
    // to false.
    if (compare_mode) payload["compareMode"] = true;
    // Attachments are passed on as given, with no check of their shape.
    if (attachments) payload["attachments"] = std::move(*attachments);
    // send_frame builds the chat.send frame and waits for the writer lock, so this call returns
    // only once the whole message has been written or has failed.
    co_return co_await send_frame("chat.send", std::move(payload));
}

QCoro::Task<std::optional<std::string>> WsClient::stop_chat() {
    // The stop request carries an empty object rather than null, as do the list and library
    // requests below.
    co_return co_await send_frame("chat.stop", json::object());
}

QCoro::Task<std::optional<std::string>> WsClient::send_vault_password(std::string password,
                                                                      std::optional<std::string> confirm_password,
                                                                      bool is_setup) {
    json payload = json::object();
    payload["password"] = std::move(password);
    if (confirm_password) payload["confirmPassword"] = std::move(*confirm_password);
    // Unlike confirmPassword, isSetup is always present, so the server sees false explicitly when
    // this is not a setup.
    payload["isSetup"] = is_setup;
    co_return co_await send_frame("vault.password", std::move(payload));
}

QCoro::Task<std::optional<std::string>> WsClient::send_skill_list_request() {
    co_return co_await send_frame("skill.list.request", json::object());
}

QCoro::Task<std::optional<std::string>> WsClient::send_skill_library_request() {
    co_return co_await send_frame("skill.library.request", json::object());
}

QCoro::Task<std::optional<std::string>> WsClient::send_skill_config_get(std::string skill_name) {
    json payload = json::object();
    payload["skillName"] = std::move(skill_name);
    co_return co_await send_frame("skill.config.get", std::move(payload));
}

QCoro::Task<std::optional<std::string>> WsClient::send_skill_config_set(std::string skill_name, json config) {
    json payload = json::object();
    payload["skillName"] = std::move(skill_name);
    // The config is forwarded whole; this side does not merge it with or check it against the
    // skill's current settings.
    payload["config"] = std::move(config);
    co_return co_await send_frame("skill.config.set", std::move(payload));
}

QCoro::Task<std::optional<std::string>> WsClient::send_skill_toggle(std::string skill_name, bool enabled) {
    json payload = json::object();
    payload["skillName"] = std::move(skill_name);
    // enabled is sent both ways, so the same frame both turns a skill on and turns it off.
    payload["enabled"] = enabled;
    co_return co_await send_frame("skill.toggle", std::move(payload));
}

QCoro::Task<std::optional<std::string>> WsClient::send_skill_install(std::string skill_name,
                                                                     std::optional<std::string> agent_type) {
    json payload = skill_payload(std::move(skill_name), std::move(agent_type));
    co_return co_await send_frame("skill.install", std::move(payload));
}

QCoro::Task<std::optional<std::string>> WsClient::send_skill_uninstall(std::string skill_name,
                                                                       std::optional<std::string> agent_type) {
    // Uninstall uses the same payload as install, and only the frame type tells the two apart.
    json payload = skill_payload(std::move(skill_name), std::move(agent_type));
    co_return co_await send_frame("skill.uninstall", std::move(payload));
}
