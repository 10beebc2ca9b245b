#pragma once
// Control of the local MCP bridge (the page commands start_mcp_bridge and
// stop_mcp_bridge in mcp_bridge_commands.cpp).
//
// The bridge runs as the managed child "mcp-bridge" (`node mcp-bridge.mjs
// CONFIG`), announces "MCP_BRIDGE_PORT=N" on its output, and serves its tools
// on 127.0.0.1:N. Each start hands it a fresh random token in its
// environment (MCP_BRIDGE_TOKEN_ENV); every request to it must carry
// "Authorization: Bearer TOKEN" (published with the port in AppState::actions).
#include "core/app_paths.h"
#include "core/json.h"
#include "core/result.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AppState;

inline constexpr const char *MCP_BRIDGE_NAME = "mcp-bridge";
inline constexpr const char *MCP_BRIDGE_TOKEN_ENV = "MCP_BRIDGE_TOKEN";

// Tests may point the start at another bridge program. (The start's
// waits are the state's: Limits::mcp_bridge, core/limits.h.)
struct McpBridgeOptions {
    std::optional<std::string> script;  // instead of find_bridge_script()
};
McpBridgeOptions &mcp_bridge_options();

// Reads the port from one log line ("[stdout] MCP_BRIDGE_PORT=N"): the
// marker must start the bridge's own text; the rest, trimmed, is a decimal
// 16-bit number, optionally led by '+'.
std::optional<uint16_t> parse_port_announcement(const std::string &log_line);
// The first line of `lines` (oldest first) that reads as an announcement;
// 0 counts as no port.
std::optional<uint16_t> find_announced_port(const std::vector<std::string> &lines);

// scripts/mcp-bridge.mjs beside the executable, else in the installed data
// folder (../share/kestrum-desktop/scripts from bin/), else in the build tree.
// Fails with "Cannot find exe parent dir", "MCP bridge script not found",
// or the system's error text.
Result<std::string> find_bridge_script();

// Starts the bridge (ending the one this app runs and the one an earlier
// run left), publishes its port and token in AppState::actions, and answers
// the tools it serves: an empty list when there is no MCP configuration.
// Holds the process manager until the answer is ready.
QCoro::Task<Result<json>> launch_mcp_bridge(AppState &state);
// Takes the published port and token back and ends the bridge.
QCoro::Task<> end_mcp_bridge(AppState &state);
