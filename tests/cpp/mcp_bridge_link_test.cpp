// The real MCP bridge (with the fake stdio MCP server) behind the link: the
// registration frame carries its tools, a server's desktop.command reaches
// it through call_mcp_tool, an mcp.local.sync reloads it, and stopping it
// leaves no port and no process.
#include "actions/skill_executor.h"
#include "runtimes/mcp_bridge.h"
#include "support/bridge_endpoint.h"
#include "support/link_rig.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(KESTRUM_TEST_SOURCE_DIR) / "node" / "fixtures";

bool pid_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

json fake_server(const std::string &name, const std::string &tools) {
    return json{{"name", name},
                {"command", "node"},
                {"args", {(kFixtures / "fake-mcp-server.mjs").string(), "--name", name, "--tools", tools}}};
}

// The MCP manifest named `mcp-SERVER` of a registration payload (null when absent).
json mcp_manifest(const json &payload, const std::string &server) {
    for (const auto &m : payload["skillManifests"])
        if (m["name"] == "mcp-" + server) return m;
    return nullptr;
}

class McpBridgeLink : public ::testing::Test {
protected:
    TempHome home;

    // The real bridge starts node programs: generous limits, still short.
    static LinkLimits bridge_link_limits() {
        LinkLimits limits;
        limits.handshake = 5s;
        limits.bridge_tools = 5s;
        limits.sync_reload = 10s;
        limits.sync_tools = 5s;
        limits.close_grace = 1s;
        return limits;
    }

    void SetUp() override {
        // The rig's own state, before any command runs.
        rig.state().limits.mcp_bridge.interval = 50ms;
        rig.state().limits.mcp_bridge.attempts = 200;
    }
    void TearDown() override {
        rig.call("stop_mcp_bridge");
    }
    std::optional<uint32_t> bridge_pid() {
        // Read between commands only: nothing else touches the manager then.
        for (const auto &e : rig.state().processes->value.list())
            if (e.name == MCP_BRIDGE_NAME) return e.pid;
        return std::nullopt;
    }
    std::vector<json> registrations() { return rig.server.frames_of(0, "desktop.register"); }

    // The real actions, reading the bridge the rig's state publishes.
    LinkRig rig{bridge_link_limits(), skill_executor::execute_local_command};
};

}  // namespace

TEST_F(McpBridgeLink, TheRegistrationFrameCarriesTheMcpManifest) {
    write_file(home.path() / ".kestrum" / "mcp-config.json", json::array({fake_server("files", "read_it,list_it")}).dump());
    CommandResult started = rig.call("start_mcp_bridge", json::object(), 30s);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(std::get<json>(started.value()).size(), 2u);
    const auto bridge = bridge_pid();
    ASSERT_TRUE(bridge);
    ASSERT_NE(bridge_port(rig.state().actions), 0);

    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return registrations().size() == 1; }, 10s));
    const json payload = registrations()[0]["payload"];
    ASSERT_EQ(payload["skillManifests"].size(), 3u);  // shell, filesystem, mcp-files
    const json manifest = mcp_manifest(payload, "files");
    ASSERT_FALSE(manifest.is_null()) << payload.dump();
    EXPECT_EQ(manifest["description"], "MCP Server: files (2 tools)");
    EXPECT_EQ(manifest["visibility"], "private");
    ASSERT_EQ(manifest["functions"].size(), 2u);
    const json &fn = manifest["functions"][0];
    EXPECT_EQ(fn["name"], "call_mcp_tool");
    EXPECT_EQ(fn["description"], "read_it: The read_it tool of files");
    EXPECT_EQ(fn["parameters"]["properties"]["server"]["const"], "files");
    EXPECT_EQ(fn["parameters"]["properties"]["tool"]["const"], "read_it");
    EXPECT_EQ(fn["parameters"]["properties"]["arguments"]["type"], "object");
    EXPECT_EQ(manifest["functions"][1]["parameters"]["properties"]["tool"]["const"], "list_it");

    // The server runs the tool: desktop.command -> call_mcp_tool -> bridge -> MCP server.
    rig.server.send_json(0, {{"type", "desktop.command"},
                             {"payload",
                              {{"commandId", "c1"},
                               {"command", "call_mcp_tool"},
                               {"args", {{"server", "files"}, {"tool", "read_it"}, {"arguments", {{"path", "/z"}}}}}}}});
    ASSERT_TRUE(spin_until([&]() { return rig.server.frames_of(0, "desktop.result").size() == 1; }, 10s));
    const json result = rig.server.frames_of(0, "desktop.result")[0]["payload"];
    EXPECT_EQ(result["commandId"], "c1");
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(json::parse(result["data"]["content"][0]["text"].get<std::string>())["arguments"]["path"], "/z");

    // The bridge refuses arguments that are not an object with status 400
    // and says why in its body: that body is the answer, as given.
    rig.server.send_json(0, {{"type", "desktop.command"},
                             {"payload",
                              {{"commandId", "c2"},
                               {"command", "call_mcp_tool"},
                               {"args", {{"server", "files"}, {"tool", "read_it"}, {"arguments", {1, 2}}}}}}});
    ASSERT_TRUE(spin_until([&]() { return rig.server.frames_of(0, "desktop.result").size() == 2; }, 10s));
    const json refused = rig.server.frames_of(0, "desktop.result")[1]["payload"];
    EXPECT_EQ(refused["commandId"], "c2");
    ASSERT_EQ(refused["success"], true) << refused.dump();
    EXPECT_EQ(refused["data"], json({{"error", "'arguments' must be a JSON object"}}));

    CommandResult stopped = rig.call("stop_mcp_bridge");
    EXPECT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(bridge_port(rig.state().actions), 0);
    EXPECT_EQ(bridge_token(rig.state().actions), "");
    EXPECT_FALSE(bridge_pid());
    EXPECT_TRUE(spin_until([&]() { return pid_gone(*bridge); }, 5s)) << "the bridge process is still there";
}

TEST_F(McpBridgeLink, AServerSyncReloadsTheRealBridge) {
    write_file(home.path() / ".kestrum" / "mcp-config.json", json::array({fake_server("files", "read_it")}).dump());
    CommandResult started = rig.call("start_mcp_bridge", json::object(), 30s);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return registrations().size() == 1; }, 10s));
    EXPECT_FALSE(mcp_manifest(registrations()[0]["payload"], "files").is_null());

    // The server replaces the list: the bridge reloads (with its token) and
    // the new tools are registered again.
    json notes = fake_server("user-7-notes", "jot");
    rig.server.send_json(0, {{"type", "mcp.local.sync"}, {"payload", {{"servers", json::array({notes})}}}});
    ASSERT_TRUE(spin_until([&]() { return registrations().size() == 2; }, 15s));
    const json payload = registrations()[1]["payload"];
    EXPECT_TRUE(mcp_manifest(payload, "files").is_null()) << payload.dump();
    const json manifest = mcp_manifest(payload, "notes");
    ASSERT_FALSE(manifest.is_null()) << payload.dump();
    ASSERT_EQ(manifest["functions"].size(), 1u);
    EXPECT_EQ(manifest["functions"][0]["parameters"]["properties"]["tool"]["const"], "jot");
}
