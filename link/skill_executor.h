#pragma once
// The executor of the server's local actions and its two process-wide values.
#include "core/json.h"

#include <QCoroTask>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace skill_executor {

struct ServerInfo {
    std::string base;                  // HTTP base, no trailing slash
    std::optional<std::string> token;  // auth token of the last successful connect
};

// Replaced as a whole after every successful connect; never cleared.
void set_server_info(std::string base, std::optional<std::string> token);
std::optional<ServerInfo> server_info();

// Port of the local MCP bridge on 127.0.0.1; 0 when no bridge runs.
extern std::atomic<uint16_t> MCP_BRIDGE_PORT;

// Bearer token the running MCP bridge expects (empty when none runs). Set by
// the bridge commands together with the port; sent by every bridge caller.
void set_mcp_bridge_token(std::string token);
std::string mcp_bridge_token();

// Outcome of one action: a JSON value on success, else an error text.
struct ActionOutcome {
    bool ok = true;
    json data;
    std::string error;
    static ActionOutcome success(json d) { return {true, std::move(d), {}}; }
    static ActionOutcome failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Runs the named action ("run_shell", "read_file", ...) with the server's
// arguments. Unknown names fail with "Unknown function: NAME".
QCoro::Task<ActionOutcome> execute_local_command(std::string function, json arguments);

}  // namespace skill_executor
