#pragma once
// The desktop's registration as an execution node: built-in skill manifests
// and one manifest per local MCP server.
#include "core/json.h"
#include "core/result.h"
#include "link/ws_writer.h"

#include <QCoroTask>

#include <memory>
#include <string>

namespace registration {

json shell_manifest();
json filesystem_manifest();
// One `call_mcp_tool` function per tool of one server, in list order.
json build_mcp_tool_functions(const std::string &server, const json &tools);
// The manifests: shell, filesystem, then one per MCP server of `tools`.
json skill_manifests(const json &tools);
// The `desktop.register` payload {arch, hostname, os, skillManifests}.
json register_payload(const json &tools);

// Sends `desktop.register` with the built-in manifests and one manifest per
// MCP server of `tools` (waits for the writer lock).
QCoro::Task<Result<void>> send_desktop_register_with_mcp(std::shared_ptr<WsWriter> writer, json tools);

}  // namespace registration
