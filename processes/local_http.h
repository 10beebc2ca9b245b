#pragma once
// Requests to peers on this machine: a runtime's own HTTP API (health
// probes, CoPaw's model API) and the local MCP bridge. Each is one
// http_exchange (net/http_exchange.h), never through a proxy, with one
// limit on the whole exchange: a peer that trickles its answer is cut off
// when it runs out, like one that never answers.
#include "core/action_context.h"
#include "core/json.h"
#include "core/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

// A local peer's answer, whatever its status (an answer whose body was cut
// short is taken as it came).
struct LocalAnswer {
    int status = 0;
    QByteArray body;

    bool success() const { return status >= 200 && status <= 299; }
    // "404 Not Found"
    std::string status_text() const;
};

// `url` must be encoded already (path segments percent-encoded by the
// caller). With `body` the request carries it as JSON (compact, keys
// sorted). Redirects are not followed. Fails with "request timed out" or
// the client's text when no answer came.
QCoro::Task<Result<LocalAnswer>> http_request(QByteArray method, QString url, std::optional<json> body,
                                              std::chrono::milliseconds timeout);

// A request to the bridge at 127.0.0.1:PORT `path`: the bridge's token,
// when set, goes in "Authorization: Bearer TOKEN"; `json_body` marks the
// body as JSON.
QNetworkRequest bridge_http_request(const McpBridgeEndpoint &bridge, const std::string &path, bool json_body);

// bridge_http_request() sent: with `body` a POST of that JSON text, else a
// GET. Fails with "operation timed out" or the client's text when no answer
// came.
QCoro::Task<Result<LocalAnswer>> bridge_request(McpBridgeEndpoint bridge, std::string path,
                                                std::optional<QByteArray> body, std::chrono::milliseconds limit);

// GET /tools from the bridge: the answer's body, whatever its status.
QCoro::Task<Result<QByteArray>> fetch_bridge_tools(McpBridgeEndpoint bridge, std::chrono::milliseconds limit);

// The tool list in the bridge's answer to GET /tools: its "tools" array, []
// when it holds none; fails with the parser's text when the answer is not
// JSON.
Result<json> bridge_tool_list(const QByteArray &answer);
