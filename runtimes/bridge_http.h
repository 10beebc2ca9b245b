#pragma once
// Requests to the local MCP bridge on 127.0.0.1, each with one limit for the
// whole exchange and the bridge's bearer token.
#include "core/action_context.h"

#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct BridgeResponse {
    bool ok = false;      // an answer arrived (any status)
    int status = 0;
    QByteArray body;
    std::string error;    // when !ok
};

// `body` set: POST with a JSON body; else GET.
// The bridge's token, when set, goes in "Authorization: Bearer TOKEN".
QCoro::Task<BridgeResponse> bridge_request(McpBridgeEndpoint bridge, std::string path, std::optional<QByteArray> body,
                                           std::chrono::milliseconds limit);
