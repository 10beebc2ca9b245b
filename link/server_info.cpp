#include "link/skill_executor.h"

#include <mutex>

namespace skill_executor {

std::atomic<uint16_t> MCP_BRIDGE_PORT{0};

namespace {
std::mutex g_info_mutex;
std::optional<ServerInfo> g_info;
std::mutex g_token_mutex;
std::string g_bridge_token;
}  // namespace

void set_server_info(std::string base, std::optional<std::string> token) {
    std::lock_guard lock(g_info_mutex);
    g_info = ServerInfo{std::move(base), std::move(token)};
}

std::optional<ServerInfo> server_info() {
    std::lock_guard lock(g_info_mutex);
    return g_info;
}

void set_mcp_bridge_token(std::string token) {
    std::lock_guard lock(g_token_mutex);
    g_bridge_token = std::move(token);
}

std::string mcp_bridge_token() {
    std::lock_guard lock(g_token_mutex);
    return g_bridge_token;
}

}  // namespace skill_executor
