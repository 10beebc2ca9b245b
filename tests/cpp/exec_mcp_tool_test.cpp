// call_mcp_tool against a loopback stand-in for the MCP bridge.
#include "core/limits.h"
#include "actions/skill_executor.h"
#include "support/bridge_endpoint.h"
#include "support/coro_test.h"
#include "support/http_fixture.h"

#include <gtest/gtest.h>


namespace {

// One context shared by every test in this file. Tests set its bridge port and token, and
// PortReset clears the endpoint after each use.
ActionContext actions;

// `net`: the HTTP limits of this one action (a test shortens them).
Result<json> call(const json &args, NetLimits net = {}) {
    // The copy carries this call's network limits without changing the shared context.
    ActionContext context = actions;
    context.net = net;
    return run_task(skill_executor::execute_local_command("call_mcp_tool", args, context));
}

// Resets the endpoint when it leaves scope, even when an ASSERT ends the test early, so later
// tests do not reach a closed port.
struct PortReset {
    ~PortReset() {
        actions.mcp_bridge->set(McpBridgeEndpoint{});
    }
};

}  // namespace

// Port 0 means no bridge. That is reported before anything is checked, even for null arguments.
TEST(CallMcpTool, NoBridgeIsCheckedBeforeArguments) {
    set_bridge_port(actions, 0);
    for (const char *args : {R"({})", R"({"server":"s","tool":"t"})", "null"}) {
        Result<json> r = call(json::parse(args));
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "MCP bridge is not running") << args;
    }
}

// The posted body has its keys sorted, nested ones too. Absent arguments are sent as null, and an
// array is passed through. No authorization header goes out while no token is set.
TEST(CallMcpTool, PostsTheExactBodyAndAnswersTheBridgeJson) {
    HttpFixture bridge;
    bridge.respond(json_response(200, "OK", R"({"content":[{"text":"42","type":"text"}]})"));
    PortReset reset;
    set_bridge_port(actions, bridge.port());

    struct C {
        const char *args;
        const char *posted;
    } cases[] = {
        {R"({"tool":"add","server":"calc","arguments":{"b":2,"a":1}})",
         R"({"arguments":{"a":1,"b":2},"server":"calc","tool":"add"})"},
        {R"({"tool":"t","server":"s"})", R"({"arguments":null,"server":"s","tool":"t"})"},
        {R"({"tool":"t","server":"s","arguments":[1,"x"]})", R"({"arguments":[1,"x"],"server":"s","tool":"t"})"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Result<json> r = call(json::parse(cases[i].args));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), json::parse(R"({"content":[{"text":"42","type":"text"}]})"));
        const auto reqs = bridge.requests();
        // Requests pile up across iterations, so the i-th one belongs to this case.
        ASSERT_EQ(reqs.size(), i + 1);
        EXPECT_EQ(reqs[i].method, "POST");
        EXPECT_EQ(reqs[i].target, "/call");
        EXPECT_EQ(reqs[i].body.toStdString(), cases[i].posted);
        EXPECT_EQ(reqs[i].header("content-type"), "application/json");
        EXPECT_FALSE(reqs[i].has_header("authorization"));
    }
}

// The status code never makes the call fail. A JSON body, object or array, is the result as it
// stands; any other body, even an empty one, is wrapped as {"result": text}.
TEST(CallMcpTool, AnswersAreTakenWhateverTheStatus) {
    HttpFixture bridge;
    PortReset reset;
    set_bridge_port(actions, bridge.port());
    struct C {
        CannedResponse response;
        json expected;
    } cases[] = {
        {json_response(500, "Internal Server Error", R"({"error":"tool failed"})"), json{{"error", "tool failed"}}},
        {CannedResponse{200, "OK", {{"Content-Type", "text/plain"}}, "plain words", false, {}},
         json{{"result", "plain words"}}},
        {CannedResponse{404, "Not Found", {}, "", false, {}}, json{{"result", ""}}},
        {CannedResponse{200, "OK", {}, "[1,2]", false, {}}, json::array({1, 2})},
        // Whatever status the bridge gives its answer, the body is the result.
        {json_response(400, "Bad Request", R"({"error":"'arguments' must be a JSON object"})"),
         json{{"error", "'arguments' must be a JSON object"}}},
        {CannedResponse{400, "Bad Request", {{"Content-Type", "text/plain"}}, "bad call", false, {}},
         json{{"result", "bad call"}}},
        {json_response(404, "Not Found", R"({"error":"Unknown tool: s/t"})"), json{{"error", "Unknown tool: s/t"}}},
        {CannedResponse{502, "Bad Gateway", {{"Content-Type", "text/plain"}}, "server s is gone", false, {}},
         json{{"result", "server s is gone"}}},
        {json_response(503, "Service Unavailable", R"({"error":"starting"})"), json{{"error", "starting"}}},
        {json_response(418, "I'm a teapot", R"({"error":"teapot"})"), json{{"error", "teapot"}}},
        {json_response(407, "Proxy Authentication Required", R"({"error":"who"})"), json{{"error", "who"}}},
        {json_response(200, "OK", R"({"content":[]})"), json{{"content", json::array()}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.response.status);
        bridge.respond(c.response);
        Result<json> r = call(json{{"server", "s"}, {"tool", "t"}});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), c.expected);
    }
}

// Argument errors come before any request is sent, and server is checked before tool. Once a token
// is set it is sent as a Bearer authorization header.
TEST(CallMcpTool, MissingArgumentsAndBridgeToken) {
    HttpFixture bridge;
    bridge.respond(json_response(200, "OK", "{}"));
    PortReset reset;
    set_bridge_port(actions, bridge.port());
    EXPECT_EQ(call(json{{"server", 5}, {"tool", "t"}}).error(), "Missing 'server' argument");
    EXPECT_EQ(call(json{{"server", "s"}}).error(), "Missing 'tool' argument");
    EXPECT_EQ(call(json{{"tool", "t"}}).error(), "Missing 'server' argument");
    EXPECT_EQ(bridge.request_count(), 0u);

    set_bridge_token(actions, "bridge-secret");
    ASSERT_TRUE(call(json{{"server", "s"}, {"tool", "t"}}).ok());
    EXPECT_EQ(bridge.requests().back().header("authorization"), "Bearer bridge-secret");
}

TEST(CallMcpTool, TransportFailuresAndDeadline) {
    PortReset reset;
    {
        // A port with nobody listening.
        HttpFixture gone;
        set_bridge_port(actions, gone.port());
    }
    Result<json> r = call(json{{"server", "s"}, {"tool", "t"}});
    EXPECT_FALSE(r.ok());
    // Only the prefix is fixed, because the text after it comes from the system.
    EXPECT_EQ(r.error().rfind("MCP bridge request failed: ", 0), 0u) << r.error();

    HttpFixture stalled;
    CannedResponse stall;
    stall.stall = true;
    stalled.respond(stall);
    set_bridge_port(actions, stalled.port());
    NetLimits quick;
    // The stalling bridge never answers, so the 300 ms limit ends the call with a timeout message.
    quick.mcp_call = std::chrono::milliseconds(300);
    r = call(json{{"server", "s"}, {"tool", "t"}}, quick);
    EXPECT_EQ(r.error(), "MCP bridge request failed: operation timed out");
}
