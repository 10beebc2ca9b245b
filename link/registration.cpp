#include "link/registration.h"

#include "core/log.h"
#include "core/platform.h"
#include "link/frame.h"

#include <unordered_map>
#include <vector>

namespace registration {

namespace {

json param(const char *type, const char *description) {
    return json{{"type", type}, {"description", description}};
}

json function(const char *name, const char *description, json properties, json required) {
    return json{{"name", name},
                {"description", description},
                {"parameters", json{{"type", "object"}, {"properties", std::move(properties)},
                                    {"required", std::move(required)}}}};
}

std::string text_member(const json &tool, const char *key, const char *fallback) {
    if (tool.is_object())
        if (auto it = tool.find(key); it != tool.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

}  // namespace

json shell_manifest() {
    return json{
        {"name", "shell"},
        {"description", "Execute shell commands on the user's desktop computer"},
        {"functions",
         json::array({function("run_shell",
                               "Execute a shell command and return stdout/stderr. Use this when the user "
                               "asks to run commands on their computer.",
                               json{{"command", param("string", "The shell command to execute")},
                                    {"timeout", param("integer", "Timeout in seconds (default: 30)")}},
                               json::array({"command"}))})}};
}

json filesystem_manifest() {
    return json{
        {"name", "filesystem"},
        {"description", "Read, write, and list files on the user's desktop computer"},
        {"functions",
         json::array({
             function("read_file", "Read the contents of a file on the user's computer",
                      json{{"path", param("string", "Absolute path to the file")}}, json::array({"path"})),
             function("write_file", "Write content to a file on the user's computer",
                      json{{"path", param("string", "Absolute path to the file")},
                           {"content", param("string", "Content to write")}},
                      json::array({"path", "content"})),
             function("list_directory", "List files and directories in a path on the user's computer",
                      json{{"path", param("string", "Absolute path to the directory")}},
                      json::array({"path"})),
             function("send_file", "Send a file from the user's computer as a downloadable attachment.",
                      json{{"path", param("string", "Absolute path to the file on the user's computer")}},
                      json::array({"path"})),
         })}};
}

json build_mcp_tool_functions(const std::string &server, const json &tools) {
    json functions = json::array();
    for (const auto &tool : tools) {
        const std::string name = text_member(tool, "name", "unknown");
        const std::string description = text_member(tool, "description", "");
        json schema = nullptr;
        if (tool.is_object())
            if (auto it = tool.find("inputSchema"); it != tool.end()) schema = *it;
        functions.push_back(json{
            {"name", "call_mcp_tool"},
            {"description", name + ": " + description},
            {"parameters",
             json{{"type", "object"},
                  {"properties", json{{"server", json{{"type", "string"}, {"const", server}}},
                                      {"tool", json{{"type", "string"}, {"const", name}}},
                                      {"arguments", std::move(schema)}}},
                  {"required", json::array({"server", "tool", "arguments"})}}},
            {"timeout", 60000},
        });
    }
    return functions;
}

json skill_manifests(const json &tools) {
    json manifests = json::array({shell_manifest(), filesystem_manifest()});
    // Group by server, keeping the tools' order within each group. The order
    // of the groups among themselves carries no meaning.
    std::unordered_map<std::string, json> groups;
    std::vector<std::string> order;
    if (tools.is_array()) {
        for (const auto &tool : tools) {
            const std::string server = text_member(tool, "server", "unknown");
            auto [it, fresh] = groups.try_emplace(server, json::array());
            if (fresh) order.push_back(server);
            it->second.push_back(tool);
        }
    }
    for (const auto &server : order) {
        const json &group = groups[server];
        manifests.push_back(json{
            {"name", "mcp-" + server},
            {"description", "MCP Server: " + server + " (" + std::to_string(group.size()) + " tools)"},
            {"visibility", "private"},
            {"functions", build_mcp_tool_functions(server, group)},
        });
    }
    return manifests;
}

json register_payload(const json &tools) {
    return json{{"os", platform_os()},
                {"arch", platform_arch()},
                {"hostname", platform_hostname()},
                {"skillManifests", skill_manifests(tools)}};
}

QCoro::Task<Result<void>> send_desktop_register_with_mcp(std::shared_ptr<WsWriter> writer, json tools) {
    json payload = register_payload(tools);
    const size_t total = payload["skillManifests"].size();
    const std::string text = link_frame::build("desktop.register", payload);
    Result<void> sent;
    {
        auto guard = co_await writer->mutex.lock();
        sent = co_await writer->send_text(text);
    }
    if (!sent) co_return Failure{"Failed to send desktop.register: " + sent.error()};
    log_line("[WsClient] desktop.register sent with " + std::to_string(total) + " skill manifests (" +
             std::to_string(total - 2) + " MCP)");
    co_return done();
}

}  // namespace registration
