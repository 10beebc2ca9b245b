#include "link/mcp_config.h"

namespace mcp_config {

std::string server_name(const std::string &name) {
    const auto first = name.find('-');
    if (first == std::string::npos) return name;
    const auto second = name.find('-', first + 1);
    if (second == std::string::npos) return name;
    return name.substr(second + 1);
}

json to_mcp_server_entries(const json &servers) {
    json entries = json::array();
    for (const auto &s : servers) {
        auto member = [&s](const char *key) -> json {
            if (!s.is_object()) return nullptr;
            auto it = s.find(key);
            return it == s.end() ? json(nullptr) : *it;
        };
        json name = member("name");
        entries.push_back(json{{"args", member("args")},
                               {"command", member("command")},
                               {"env", member("env")},
                               {"name", name.is_string() ? server_name(name.get<std::string>()) : ""}});
    }
    return entries;
}

std::string config_text(const json &entries) {
    return entries.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace mcp_config
