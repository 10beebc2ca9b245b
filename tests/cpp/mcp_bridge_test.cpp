// start_mcp_bridge / stop_mcp_bridge: the announcement, the tool request,
// the published port and token, and the real bridge end to end.
#include "app/command_table.h"
#include "core/app_state.h"
#include "actions/skill_executor.h"
#include "link/ws_client.h"
#include "processes/local_http.h"
#include "runtimes/mcp_bridge.h"
#include "processes/process_manager.h"
#include "support/bridge_endpoint.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(KESTRUM_TEST_SOURCE_DIR) / "node" / "fixtures";

// Signal 0 delivers nothing and only probes the pid; ESRCH means no such process, while any other
// failure (for example EPERM) counts as still present, and a zombie that is not yet reaped also
// counts as present because kill succeeds on it.
bool pid_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Polls every 20 ms until the pid is gone, giving false once the limit (8 s by default) has
// passed; the MCP server is a grandchild the test cannot wait on, so it may take a moment to exit
// after its bridge.
bool wait_gone(long pid, std::chrono::milliseconds limit = 8s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pid_gone(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A status of 0 means no HTTP status arrived at all, and body is a discarded value when the reply
// was not JSON.
struct HttpAnswer {
    int status = 0;
    json body;
};

QCoro::Task<HttpAnswer> http(QByteArray method, uint16_t port, QString path, std::string token, json body) {
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    if (!token.empty()) req.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    req.setTransferTimeout(10000);
    // The manager lives on the coroutine frame and so outlives the await, and unique_ptr deletes
    // the reply when the coroutine ends.
    std::unique_ptr<QNetworkReply> reply(co_await nam.sendCustomRequest(req, method, QByteArray::fromStdString(body.dump())));
    HttpAnswer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray data = reply->readAll();
    // Parsing without exceptions turns a non-JSON body into a discarded value instead of throwing
    // inside the coroutine.
    a.body = json::parse(data.toStdString(), nullptr, false);
    co_return a;
}

// Each test gets a temporary home, where mcp-config.json is read, and a fresh AppState; the global
// bridge options are captured at construction so a script override from use_fake_bridge cannot
// leak into later tests.
class McpBridge : public ::testing::Test {
protected:
    TempHome home;
    AppState state{std::make_shared<Mutexed<WsClient>>(), std::make_shared<Mutexed<ProcessManager>>(), ActionContext{},
                   nullptr, Limits{}};
    CommandRegistry registry = make_command_registry();
    McpBridgeOptions saved = mcp_bridge_options();

    void TearDown() override {
        mcp_bridge_options() = saved;
        // Stopping in TearDown kills any bridge a test left behind, including one from a test that
        // ended early on a failed ASSERT.
        run("stop_mcp_bridge");
    }
    // Runs one registered command with empty arguments to completion; dereferencing find assumes
    // the name is registered.
    CommandResult run(const std::string &name) {
        CommandArgs args;
        return run_task((*registry.find(name))(state, std::move(args)));
    }
    ProcessManager &pm() { return state.processes->value; }
    // A nullopt answer means no process is registered under the bridge name, which tests use to
    // check that a failed or stopped start left nothing behind.
    std::optional<uint32_t> bridge_pid() {
        for (const auto &e : pm().list())
            if (e.name == MCP_BRIDGE_NAME) return e.pid;
        return std::nullopt;
    }
    void write_config(const json &value) {
        write_file(home.path() / ".kestrum" / "mcp-config.json", value.dump(2));
    }
    // The start command pointed at the fake bridge in `mode`.
    void use_fake_bridge(const std::string &mode) {
        // The mode written into the config picks the fake's behaviour; 60 attempts 50 ms apart let
        // it take about 3 s to announce its port.
        mcp_bridge_options().script = (kFixtures / "fake-bridge.mjs").string();
        state.limits.mcp_bridge.interval = 50ms;
        state.limits.mcp_bridge.attempts = 60;
        write_config({{"mode", mode}});
    }
};

}  // namespace

// The cases show the rule: a stream tag, exactly one space, then MCP_BRIDGE_PORT= in that case;
// the value may carry surrounding whitespace, one leading plus and leading zeros, but must be only
// digits within 0–65535, so 0065536 (65536) and a 20-digit number that would overflow 64 bits are
// both refused.
TEST(BridgeAnnouncement, ParsesOneLine) {
    struct C { const char *line; std::optional<uint16_t> port; };
    for (const auto &c : std::vector<C>{
             {"[stdout] MCP_BRIDGE_PORT=43121", 43121},
             {"[stderr] MCP_BRIDGE_PORT=43121", 43121},
             {"[stdout] MCP_BRIDGE_PORT= 43121 ", 43121},
             {"[stdout] MCP_BRIDGE_PORT=+43121", 43121},
             {"[stdout] MCP_BRIDGE_PORT=\t8080\r", 8080},
             {"[stdout] MCP_BRIDGE_PORT=65535", 65535},
             {"[stdout] MCP_BRIDGE_PORT=0", 0},
             {"[stdout] MCP_BRIDGE_PORT=007123", 7123},
             {"[stdout] MCP_BRIDGE_PORT=+007123", 7123},
             {"[stdout] MCP_BRIDGE_PORT=0000000000043121", 43121},
             {"[stdout] MCP_BRIDGE_PORT=00000", 0},
             {"[stdout] MCP_BRIDGE_PORT=0065536", std::nullopt},
             {"[stdout] MCP_BRIDGE_PORT=99999999999999999999", std::nullopt},
             {"[stdout] MCP_BRIDGE_PORT=70000", std::nullopt},
             {"[stdout] MCP_BRIDGE_PORT=65536", std::nullopt},
             {"[stdout] MCP_BRIDGE_PORT=abc", std::nullopt},
             {"[stdout] MCP_BRIDGE_PORT=", std::nullopt},
             {"[stdout] MCP_BRIDGE_PORT=-1", std::nullopt},
             {"[stdout] MCP_BRIDGE_PORT=++1", std::nullopt},
             {"[stdout] MCP_BRIDGE_PORT=12 34", std::nullopt},
             {"[stdout] port: MCP_BRIDGE_PORT=43121", std::nullopt},
             {"[stdout]  MCP_BRIDGE_PORT=43121", std::nullopt},
             {"[stdout] mcp_bridge_port=43121", std::nullopt},
         })
        EXPECT_EQ(parse_port_announcement(c.line), c.port) << c.line;
}

// The bridge's answer to GET /tools: its "tools" array, [] when it holds
// none; text that is not JSON (or nests too deep) fails.
TEST(BridgeToolList, TakesTheToolsArrayOnly) {
    // Each case pairs the bridge's raw answer with whether reading it succeeds and the expected
    // dump of the list.
    struct Case {
        std::string answer;
        bool ok;
        std::string tools;
    } cases[] = {
        {R"({"tools":[{"name":"a"}],"x":1})", true, R"([{"name":"a"}])"},
        {R"({"tools":{"name":"a"}})", true, "[]"},
        {R"({"other":[1]})", true, "[]"},
        {"[1,2]", true, "[]"},
        {"5", true, "[]"},
        {"<html>", false, ""},
        {"", false, ""},
        {R"({"tools":)" + std::string(600, '[') + std::string(600, ']') + "}", false, ""},
    };
    for (const auto &c : cases) {
        const Result<json> listed = bridge_tool_list(QByteArray::fromStdString(c.answer));
        // substr(0, 40) keeps the failure message short for the 1200-bracket case.
        EXPECT_EQ(listed.ok(), c.ok) << c.answer.substr(0, 40);
        // Only a successful result has a list to compare; failures are checked by ok() alone.
        if (listed) {
            EXPECT_EQ(listed->dump(), c.tools) << c.answer;
        }
    }
}

// Lines are read in order: an unreadable announcement is skipped (abc, then 2222 gives 2222), but
// a readable 0 ends the search with no port instead of falling through to the next line.
TEST(BridgeAnnouncement, TheOlderAnnouncementWinsAndZeroIsNoPort) {
    using L = std::vector<std::string>;
    EXPECT_EQ(find_announced_port(L{"[stdout] hello", "[stdout] MCP_BRIDGE_PORT=1111", "[stderr] MCP_BRIDGE_PORT=2222"}), 1111);
    EXPECT_EQ(find_announced_port(L{"[stdout] MCP_BRIDGE_PORT=abc", "[stdout] MCP_BRIDGE_PORT=2222"}), 2222);
    EXPECT_EQ(find_announced_port(L{"[stdout] MCP_BRIDGE_PORT=0", "[stdout] MCP_BRIDGE_PORT=2222"}), std::nullopt);
    EXPECT_EQ(find_announced_port(L{}), std::nullopt);
}

// A sleep registered under the bridge name plays the old bridge, and 4321 plays its stale port;
// with no config the start must still kill it and reset the port.
TEST_F(McpBridge, WithoutConfigAnswersAnEmptyListAndStartsNothing) {
    ASSERT_TRUE(pm().spawn_with_env(MCP_BRIDGE_NAME, "sleep", {"100"}).ok());  // an earlier bridge
    const uint32_t old = *bridge_pid();
    set_bridge_port(state.actions, 4321);
    CommandResult r = run("start_mcp_bridge");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<json>(r.value()).dump(), "[]");
    EXPECT_FALSE(bridge_pid());
    EXPECT_TRUE(pid_gone(old));
    EXPECT_EQ(bridge_port(state.actions), 0);  // never points at the killed bridge
}

// Stop is idempotent: with nothing running it succeeds with a null result and leaves the port at
// 0.
TEST_F(McpBridge, StopWithoutBridge) {
    CommandResult r = run("stop_mcp_bridge");
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(std::get<json>(r.value()).is_null());
    EXPECT_EQ(bridge_port(state.actions), 0);
}

// Six attempts give up on the silent fake quickly; the failed start must leave no registered
// process, port or token.
TEST_F(McpBridge, ABridgeThatNeverAnnouncesIsKilled) {
    use_fake_bridge("silent");
    state.limits.mcp_bridge.attempts = 6;
    CommandResult r = run("start_mcp_bridge");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "MCP bridge failed to start (no port detected)");
    EXPECT_FALSE(bridge_pid());
    EXPECT_EQ(bridge_port(state.actions), 0);
    EXPECT_EQ(bridge_token(state.actions), "");
}

TEST_F(McpBridge, ToolAnswersThatAreNotAList) {
    // Answers that are JSON but not a tool list count as an empty list: the start succeeds and the
    // port stays published.
    for (const char *mode : {"number", "notools"}) {
        use_fake_bridge(mode);
        CommandResult r = run("start_mcp_bridge");
        ASSERT_TRUE(r.ok()) << mode << ": " << r.error();
        EXPECT_EQ(std::get<json>(r.value()).dump(), "[]") << mode;
        EXPECT_NE(bridge_port(state.actions), 0);
    }
    // A non-JSON tools answer fails the start, yet the bridge process and its port are left in
    // place.
    use_fake_bridge("html");
    CommandResult html = run("start_mcp_bridge");
    EXPECT_FALSE(html.ok());
    EXPECT_EQ(html.error().rfind("Invalid MCP tools response: ", 0), 0u) << html.error();
    EXPECT_TRUE(bridge_pid());  // keeps running
    EXPECT_NE(bridge_port(state.actions), 0);

    // In "gone" mode the request for tools itself fails, which gives a different error prefix from
    // the unreadable answer above.
    use_fake_bridge("gone");
    CommandResult gone = run("start_mcp_bridge");
    EXPECT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().rfind("Failed to fetch MCP tools: ", 0), 0u) << gone.error();
}

// In echo mode the fake answers GET /tools with a description of the request it received, so the
// test sees the headers the app sent: a 64-character bearer token, the loopback host with the
// published port, and no Origin.
TEST_F(McpBridge, TheToolRequestCarriesTheFreshToken) {
    use_fake_bridge("echo");
    CommandResult first = run("start_mcp_bridge");
    ASSERT_TRUE(first.ok()) << first.error();
    const uint16_t port = bridge_port(state.actions);
    const std::string token = bridge_token(state.actions);
    ASSERT_EQ(token.size(), 64u);
    ASSERT_EQ(std::get<json>(first.value()).size(), 1u);
    const auto &tool = std::get<json>(first.value())[0];
    EXPECT_EQ(tool["authorization"], "Bearer " + token);
    EXPECT_EQ(tool["host"], "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(tool["origin"].is_null());
    EXPECT_EQ(tool["path"], "/tools");
    // Passed on as a free-form value: keys sorted.
    EXPECT_EQ(tool.begin().key(), "alpha");

    // A second start replaces the first: the old process is killed and a new token is both
    // published and sent with the tool request.
    const uint32_t first_pid = *bridge_pid();
    CommandResult second = run("start_mcp_bridge");
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(pid_gone(first_pid));
    EXPECT_NE(bridge_token(state.actions), token);
    EXPECT_EQ(std::get<json>(second.value())[0]["authorization"], "Bearer " + bridge_token(state.actions));
}

TEST_F(McpBridge, AnnouncementWithLeadingZerosIsTaken) {
    // The fake announces its port with leading zeros, which the start must accept, as in the
    // parser table.
    use_fake_bridge("zeros");
    CommandResult r = run("start_mcp_bridge");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(bridge_port(state.actions), 0);
    EXPECT_EQ(std::get<json>(r.value()).size(), 1u);
}

// The fake keeps sending its tools answer slowly, so only a limit on the whole fetch (1500 ms
// here) ends it; a timer restarted by each new chunk would never fire.
TEST_F(McpBridge, ATricklingToolAnswerEndsAtItsLimitAndFreesTheManager) {
    use_fake_bridge("trickle");
    state.limits.mcp_bridge.tools_timeout = 1500ms;
    // The start task is only created here; the watch coroutine awaits it while spin_until runs the
    // event loop and watches for done.
    auto start = (*registry.find("start_mcp_bridge"))(state, CommandArgs{});
    bool done = false;
    CommandResult r;
    auto watch = [](QCoro::Task<CommandResult> t, bool *done, CommandResult *out) -> QCoro::Task<> {
        *out = co_await std::move(t);
        *done = true;
    }(std::move(start), &done, &r);
    // Well past the limit the peer is still sending; the start has given up.
    ASSERT_TRUE(spin_until([&] { return done; }, 20s));
    EXPECT_EQ(r.error(), "Failed to fetch MCP tools: operation timed out");
    // The process manager is free again.
    auto guard = state.processes->mutex.try_lock();
    EXPECT_TRUE(guard.has_value());
}

TEST_F(McpBridge, StartingScriptIsFoundBesideTheBuild) {
    // The script is looked up as mcp-bridge.mjs, and the result is a path that must exist on disk.
    auto script = find_bridge_script();
    ASSERT_TRUE(script) << script.error();
    EXPECT_TRUE(fs::exists(*script));
    EXPECT_EQ(fs::path(*script).filename(), "mcp-bridge.mjs");
}

TEST_F(McpBridge, RealBridgeEndToEnd) {
    const fs::path pidfile = home.path() / "server.pid";
    // The fake MCP server gets an env mark and a pidfile, so the test can see the env passed
    // through and learn the pid of a process the bridge, not the test, started.
    write_config(json::array({{{"args", {(kFixtures / "fake-mcp-server.mjs").string(), "--name", "files",
                                          "--tools", "read_it", "--pidfile", pidfile.string()}},
                               {"command", "node"},
                               {"env", {{"FAKE_MARK", "m1"}}},
                               {"name", "files"}}}));
    CommandResult r = run("start_mcp_bridge");
    ASSERT_TRUE(r.ok()) << r.error();
    // The start's result lists each tool with its server, name, description and input schema as
    // the bridge reported them.
    ASSERT_EQ(std::get<json>(r.value()).size(), 1u);
    EXPECT_EQ(std::get<json>(r.value())[0]["server"], "files");
    EXPECT_EQ(std::get<json>(r.value())[0]["name"], "read_it");
    EXPECT_EQ(std::get<json>(r.value())[0]["description"], "The read_it tool of files");
    EXPECT_EQ(std::get<json>(r.value())[0]["inputSchema"]["type"], "object");

    const uint16_t port = bridge_port(state.actions);
    const std::string token = bridge_token(state.actions);
    ASSERT_NE(port, 0);
    const auto bridge = *bridge_pid();
    long server = 0;
    // The pidfile holds the server's pid; reading it lets the test check at the end that stopping
    // the bridge ended the server too.
    std::ifstream(pidfile) >> server;
    ASSERT_GT(server, 0);

    // An authorized POST /call reaches the server, which echoes the arguments and the env mark as
    // JSON inside the first content item's text.
    HttpAnswer call = run_task(http("POST", port, "/call", token,
                                    {{"server", "files"}, {"tool", "read_it"}, {"arguments", {{"path", "/x"}}}}));
    EXPECT_EQ(call.status, 200);
    json payload = json::parse(call.body["content"][0]["text"].get<std::string>());
    EXPECT_EQ(payload["arguments"]["path"], "/x");
    EXPECT_EQ(payload["mark"], "m1");

    // With no Authorization header the bridge answers 401.
    HttpAnswer refused = run_task(http("GET", port, "/tools", "", json::object()));
    EXPECT_EQ(refused.status, 401);

    // The executor's action reaches the bridge with its token.
    auto outcome = run_task(skill_executor::execute_local_command(
        "call_mcp_tool", {{"server", "files"}, {"tool", "read_it"}, {"arguments", {{"path", "/y"}}}}, state.actions));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    json echoed = json::parse(outcome.value()["content"][0]["text"].get<std::string>());
    EXPECT_EQ(echoed["arguments"]["path"], "/y");
    EXPECT_EQ(echoed["mark"], "m1");
    // An unknown server still gets an answer from the bridge, so the action succeeds and the error
    // sits in the returned value.
    auto unknown = run_task(skill_executor::execute_local_command(
        "call_mcp_tool", {{"server", "nobody"}, {"tool", "read_it"}, {"arguments", json::object()}}, state.actions));
    ASSERT_TRUE(unknown.ok()) << unknown.error();  // the bridge reports tool errors in its answer
    EXPECT_TRUE(unknown.value().contains("error")) << unknown.value().dump();

    // Stop clears port and token, unregisters the process and kills the bridge; the server is
    // waited for with wait_gone because it exits only after its bridge.
    CommandResult stopped = run("stop_mcp_bridge");
    EXPECT_TRUE(stopped.ok());
    EXPECT_EQ(bridge_port(state.actions), 0);
    EXPECT_EQ(bridge_token(state.actions), "");
    EXPECT_FALSE(bridge_pid());
    EXPECT_TRUE(pid_gone(bridge));
    EXPECT_TRUE(wait_gone(server)) << "the MCP server outlived its bridge";
}

// A stop issued while a start is running: once both are done no port is
// published for the bridge that the stop has ended.
TEST_F(McpBridge, AStopDuringAStartLeavesNoStalePort) {
    // Both tasks exist before either is driven, so the stop is already under way while the start
    // is still waiting for the fake's port.
    use_fake_bridge("echo");
    auto start = launch_mcp_bridge(state);  // holds the manager, waiting for the port
    auto stop = end_mcp_bridge(state);       // clears the port, waits for the manager
    // The start still succeeds; the checks below require that the stop, finishing after it, leaves
    // no port, token or process published.
    const Result<json> started = run_task(std::move(start));
    ASSERT_TRUE(started.ok()) << started.error();
    run_task(std::move(stop));
    EXPECT_EQ(bridge_port(state.actions), 0);
    EXPECT_EQ(bridge_token(state.actions), "");
    EXPECT_FALSE(bridge_pid());
}
