#pragma once
// The MCP configuration sync (`mcp.local.sync`): the server's list of local
// MCP servers is written to ~/.kestrum/mcp-config.json, the bridge reloads,
// and the desktop registers again with the bridge's new tools.
#include "core/json.h"
#include "link/link_context.h"
#include "link/ws_writer.h"

#include <QCoroTask>

#include <memory>

// One `mcp.local.sync` (syncs run one at a time, in arrival order).
QCoro::Task<> handle_mcp_local_sync(json payload, std::shared_ptr<WsWriter> writer, LinkContext context);
