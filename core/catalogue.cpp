#include "core/catalogue.h"

namespace {
using T = ArgType;

const std::vector<CommandSpec> kCatalogue = {
    {"open_url", true, {{"url", T::Text}}},
    {"frontend_log", true, {{"msg", T::Text}}},
    // Server link
    {"connect_server", false,
     {{"url", T::Text}, {"mode", T::Text}, {"authToken", T::OptText}, {"apiKey", T::OptText},
      {"model", T::OptText}, {"copawUrl", T::OptText}, {"copawToken", T::OptText},
      {"agentUrl", T::OptText}, {"agentToken", T::OptText}, {"agentProtocol", T::OptText},
      {"onEvent", T::ChannelRef}}},
    {"disconnect_server", false, {}},
    {"get_connection_status", false, {}},
    {"send_message", false,
     {{"conversationId", T::Text}, {"content", T::Text}, {"history", T::ChatMessageList},
      {"model", T::OptText}, {"compareMode", T::OptBool}, {"attachments", T::OptJsonList}}},
    {"stop_generation", false, {}},
    {"send_vault_password", false,
     {{"password", T::Text}, {"confirmPassword", T::OptText}, {"isSetup", T::Bool}}},
    {"request_skill_list", false, {}},
    {"request_skill_library", false, {}},
    {"request_skill_config", false, {{"skillName", T::Text}}},
    {"set_skill_config", false, {{"skillName", T::Text}, {"config", T::JsonValue}}},
    {"toggle_skill", false, {{"name", T::Text}, {"enabled", T::Bool}}},
    {"install_skill", false, {{"name", T::Text}, {"agentType", T::OptText}}},
    {"uninstall_skill", false, {{"name", T::Text}, {"agentType", T::OptText}}},
    // Local runtimes
    {"start_mcp_bridge", false, {}},
    {"stop_mcp_bridge", false, {}},
    {"launch_agent", false, {{"name", T::Text}, {"command", T::Text}, {"args", T::TextList}}},
    {"list_agents", false, {}},
    {"stop_agent", false, {{"name", T::Text}}},
    {"get_agent_logs", false, {{"name", T::Text}, {"lines", T::OptCount}}},
    {"check_openclaw_prerequisites", false, {}},
    {"install_openclaw", false,
     {{"provider", T::Text}, {"apiKey", T::Text}, {"model", T::Text}, {"port", T::OptPort},
      {"registry", T::OptText}, {"baseUrl", T::OptText}, {"userId", T::OptText},
      {"onProgress", T::ChannelRef}}},
    {"upgrade_openclaw", false, {{"registry", T::OptText}}},
    {"check_local_openclaw_installed", false, {{"userId", T::Text}}},
    {"update_local_openclaw_config", false,
     {{"provider", T::Text}, {"apiKey", T::Text}, {"model", T::Text}, {"baseUrl", T::OptText},
      {"userId", T::OptText}}},
    {"start_local_openclaw", false, {{"port", T::OptPort}, {"userId", T::OptText}}},
    {"stop_local_openclaw", false, {}},
    {"get_local_openclaw_status", false, {{"port", T::OptPort}}},
    {"save_skill_md_local", false, {{"content", T::Text}, {"userId", T::Text}}},
    {"import_skill_local", false, {{"sourcePath", T::Text}, {"userId", T::Text}}},
    {"clawhub_uninstall", false, {{"slug", T::Text}, {"userId", T::Text}}},
    {"check_copaw_prerequisites", false, {}},
    {"install_python_for_copaw", false, {}},
    {"check_local_copaw_installed", false, {}},
    {"install_copaw", false,
     {{"provider", T::Text}, {"apiKey", T::Text}, {"model", T::Text}, {"port", T::OptPort},
      {"baseUrl", T::OptText}}},
    {"start_local_copaw", false, {{"port", T::OptPort}}},
    {"stop_local_copaw", false, {{"port", T::OptPort}}},
    {"get_local_copaw_status", false, {{"port", T::OptPort}}},
    // Desktop services
    {"http_fetch", false,
     {{"url", T::Text}, {"method", T::Text}, {"body", T::OptText}, {"authToken", T::OptText}}},
    {"save_url_to_file", false,
     {{"url", T::Text}, {"defaultFilename", T::Text}, {"filterName", T::Text},
      {"filterExtensions", T::TextList}}},
    {"download_file", false, {{"url", T::Text}, {"fileName", T::Text}}},
    {"fetch_image_bytes", false, {{"url", T::Text}}},
    {"pick_and_upload_files", false, {{"serverUrl", T::Text}, {"authToken", T::OptText}}},
    {"upload_local_file", false,
     {{"path", T::Text}, {"serverUrl", T::Text}, {"authToken", T::OptText}}},
    // The app's own: secrets in the system credential store
    {"secret_read", false, {{"name", T::Text}}},
    {"secret_write", false, {{"name", T::Text}, {"value", T::Text}}},
    {"secret_delete", false, {{"name", T::Text}}},
    // The app's own: the page's device approved on the app's local gateway
    {"approve_local_openclaw_device", false,
     {{"deviceId", T::Text}, {"publicKey", T::Text}, {"port", T::OptPort}, {"userId", T::OptText}}},
};

const std::vector<PluginSpec> kPluginCatalogue = {
    {"shell|open", {"open", false, {{"path", T::Text}, {"with", T::OptJsonValue}}}},
    {"process|exit", {"exit", false, {{"code", T::Int32}}}},
    {"process|restart", {"restart", false, {}}},
    {"resources|close", {"close", false, {{"rid", T::Uint32}}}},
    {"app|version", {"version", false, {}}},
    {"app|name", {"name", false, {}}},
    {"updater|check", {"check", false, {}}},
    {"updater|download", {"download", false, {{"rid", T::UpdateId}, {"onEvent", T::OptChannelRef}}}},
    {"updater|install", {"install", false, {{"rid", T::UpdateId}}}},
    {"updater|download_and_install",
     {"download_and_install", false, {{"rid", T::UpdateId}, {"onEvent", T::OptChannelRef}}}},
};
}  // namespace

const std::vector<PluginSpec> &plugin_catalogue() { return kPluginCatalogue; }

const CommandSpec *find_plugin_command(std::string_view name) {
    for (const auto &p : kPluginCatalogue)
        if (p.name == name) return &p.spec;
    return nullptr;
}

const std::vector<CommandSpec> &command_catalogue() { return kCatalogue; }

const CommandSpec *find_command(std::string_view name) {
    for (const auto &c : kCatalogue)
        if (c.name == name) return &c;
    return nullptr;
}
