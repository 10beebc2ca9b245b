// call_mcp_tool: hands one tool call to the local MCP bridge and answers
// whatever the bridge answers.
#include "core/json_read.h"
#include "core/log.h"
#include "net/http_exchange.h"
#include "actions/action_args.h"
#include "actions/actions.h"
#include "processes/local_http.h"

namespace skill_executor {

QCoro::Task<Result<json>> call_mcp_tool(json args, ActionContext context) {
    const McpBridgeEndpoint bridge = context.mcp_bridge->get();
    if (bridge.port == 0) co_return Failure{"MCP bridge is not running"};
    const auto server = action_text(args, "server");
    if (!server) co_return Failure{missing_argument("server")};
    const auto tool = action_text(args, "tool");
    if (!tool) co_return Failure{missing_argument("tool")};
    json arguments = nullptr;
    if (args.is_object() && args.contains("arguments")) arguments = args["arguments"];

    log_line("[SkillExecutor] call_mcp_tool: " + *server + "/" + *tool);

    json body = json::object();
    body["arguments"] = std::move(arguments);
    body["server"] = *server;
    body["tool"] = *tool;

    QNetworkRequest request = bridge_http_request(bridge, "/call", true);
    const QByteArray verb = "POST";
    std::optional<QByteArray> payload = QByteArray::fromStdString(body.dump());
    const std::optional<std::chrono::milliseconds> deadline = context.net.mcp_call;
    // Like every request to the bridge: never through a proxy. A body cut
    // short is told apart here, so this is the exchange itself.
    HttpAnswer answer = co_await http_exchange(std::move(request), verb, std::move(payload), deadline, /*direct=*/true);
    if (!answer.answered()) co_return Failure{"MCP bridge request failed: " + answer.error};
    if (!answer.whole()) co_return Failure{"Failed to read MCP response: " + answer.error};

    // The body (at most 64 MiB) counts in the actions' budget from its
    // arrival, and the value read from it beside it.
    const std::shared_ptr<BudgetShare> held = action_share(context);
    held->charge(size_t(answer.body.size()));
    co_await held->hold(held->bytes() + 2 * size_t(answer.body.size()));
    // The status is not examined: the bridge reports tool errors in its body.
    json parsed = read_json(answer.body);
    if (!parsed.is_discarded()) co_return std::move(parsed);
    json wrapped = json::object();
    wrapped["result"] = decode_body_text(answer.body, answer.header("content-type"));
    co_return std::move(wrapped);
}

}  // namespace skill_executor
