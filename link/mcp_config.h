#pragma once
// The MCP configuration file ~/.kestrum/mcp-config.json: its entries and text.
#include "core/json.h"

#include <string>

namespace mcp_config {

// Everything up to and including the second '-' is removed; names with
// fewer than two '-' stay whole.
std::string server_name(const std::string &name);
// One {args, command, env, name} entry per element of `servers`, in order.
json to_mcp_server_entries(const json &servers);
// Two-space pretty JSON, sorted keys, no trailing newline.
std::string config_text(const json &entries);

}  // namespace mcp_config
