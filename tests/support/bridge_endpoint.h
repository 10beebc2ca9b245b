#pragma once
// Setting one half of the published MCP bridge (port or token) in tests.
#include "core/action_context.h"

#include <cstdint>
#include <string>

inline void set_bridge_port(const ActionContext &actions, uint16_t port) {
    McpBridgeEndpoint b = actions.mcp_bridge->get();
    b.port = port;
    actions.mcp_bridge->set(b);
}

inline void set_bridge_token(const ActionContext &actions, std::string token) {
    McpBridgeEndpoint b = actions.mcp_bridge->get();
    b.token = std::move(token);
    actions.mcp_bridge->set(b);
}

inline uint16_t bridge_port(const ActionContext &actions) { return actions.mcp_bridge->get().port; }
inline std::string bridge_token(const ActionContext &actions) { return actions.mcp_bridge->get().token; }
