// MCP configuration sync and the registration of the bridge's tools, against
// a loopback link server and a fake MCP bridge, with a temporary HOME.
#include "actions/skill_executor.h"
#include "support/bridge_endpoint.h"
#include "support/closed_port.h"
#include "support/fake_bridge.h"
#include "support/link_rig.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class McpSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("HOME", home_.path().toUtf8());
        set_bridge_token(actions_, "bridge-secret");
    }
    QString config_path() const { return home_.path() + "/.kestrum/mcp-config.json"; }
    std::string config_text() const {
        QFile f(config_path());
        if (!f.open(QIODevice::ReadOnly)) return "<missing>";
        return f.readAll().toStdString();
    }
    void sync(LinkRig &rig, const json &payload) {
        json frame = {{"type", "mcp.local.sync"}};
        if (!payload.is_null()) frame["payload"] = payload;
        rig.server.send_json(0, frame);
    }
    size_t registrations(LinkRig &rig) { return rig.server.frames_of(0, "desktop.register").size(); }
    json last_registration(LinkRig &rig) { return rig.server.frames_of(0, "desktop.register").back()["payload"]; }

    QTemporaryDir home_;
    ActionContext actions_;  // what every rig of the test publishes its bridge in
};

// Limits no answer of a loaded machine reaches; the cases here are about
// answers, not time.
LinkLimits relaxed_bridge_limits() {
    LinkLimits limits = LinkRig::link_limits();
    limits.sync_reload = std::chrono::seconds(10);
    limits.sync_tools = std::chrono::seconds(10);
    return limits;
}

void settle(int ms = 150) {
    spin_until([]() { return false; }, std::chrono::milliseconds(ms));
}

const json kServers = json::parse(R"({"servers":[
    {"name":"user-1-github","command":"npx","args":["-y","gh"],"env":{"TOKEN":"t","A":"1"},"url":"x"},
    {"name":"files","command":"mcp-files"}]})");

}  // namespace

TEST_F(McpSync, EmptyListWritesEmptyFileAndRegistersBuiltInsOnly) {
    FakeBridge bridge;
    set_bridge_port(actions_, bridge.port());
    bridge.routes["/tools"] = {200, R"({"tools":[]})"};
    LinkRig rig(actions_);
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 1; }));
    const size_t requests_at_connect = bridge.requests.size();
    sync(rig, {{"servers", json::array()}});
    ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 2; }));
    EXPECT_EQ(config_text(), "[]");
    EXPECT_EQ(last_registration(rig)["skillManifests"].size(), 2u);
    EXPECT_EQ(bridge.requests.size(), requests_at_connect);  // nothing asked of the bridge
    // Owner-only file in an owner-only folder.
    struct stat st {};
    ASSERT_EQ(::stat(config_path().toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home_.path() + "/.kestrum").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(McpSync, MissingServersLeavesTheFileAndSendsNothing) {
    LinkRig rig(actions_);
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 1; }));
    LogCapture log;
    sync(rig, {{"other", 1}});
    sync(rig, nullptr);
    ASSERT_TRUE(spin_until([&]() {
        const std::string t = log.text();
        size_t n = 0;
        for (size_t p = 0; (p = t.find("[WsClient] mcp.local.sync error: Missing servers array", p)) != std::string::npos; ++p) ++n;
        return n == 2;
    }));
    settle();
    EXPECT_EQ(config_text(), "<missing>");
    EXPECT_EQ(registrations(rig), 1u);
}

TEST_F(McpSync, BridgeNotRunningWritesTheFileOnly) {
    LinkRig rig(actions_);
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 1; }));
    LogCapture log;
    sync(rig, kServers);
    ASSERT_TRUE(spin_until([&]() {
        return log.contains("[WsClient] MCP bridge not running, tools will be registered after bridge starts");
    }));
    EXPECT_TRUE(log.contains("[WsClient] mcp.local.sync: 2 server(s)"));
    EXPECT_TRUE(log.contains("[WsClient] Wrote 2 server(s) to \"" + config_path().toStdString() + "\""));
    EXPECT_EQ(config_text(),
              "[\n  {\n    \"args\": [\n      \"-y\",\n      \"gh\"\n    ],\n    \"command\": \"npx\",\n    \"env\": {\n"
              "      \"A\": \"1\",\n      \"TOKEN\": \"t\"\n    },\n    \"name\": \"github\"\n  },\n  {\n"
              "    \"args\": null,\n    \"command\": \"mcp-files\",\n    \"env\": null,\n    \"name\": \"files\"\n  }\n]");
    settle();
    EXPECT_EQ(registrations(rig), 1u);
}

// What stands at mcp-config.json's place: a FIFO or a folder is set aside
// and the file written; a link the user keeps is followed to the user's own
// regular file (the link stays); a link to a FIFO is refused at once and
// nothing waits on it.
TEST_F(McpSync, WhatStandsAtTheConfigsPlaceNeverStallsTheSync) {
    enum Kind { Fifo, Folder, LinkToOwn, LinkToFifo };
    const QString dir = home_.path() + "/.kestrum";
    const QString fifo = home_.path() + "/fifo";
    const QString own = home_.path() + "/own-mcp.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    LinkRig rig(actions_);
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 1; }));
    for (Kind kind : {Fifo, Folder, LinkToOwn, LinkToFifo}) {
        SCOPED_TRACE(int(kind));
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QFile(own).remove();
        switch (kind) {
        case Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(config_path()).constData(), 0600), 0); break;
        case Folder: QDir().mkpath(config_path() + "/inside"); break;
        case LinkToOwn: {
            QFile f(own);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[]");
            f.close();
            ASSERT_TRUE(QFile::link(own, config_path()));
            break;
        }
        case LinkToFifo: ASSERT_TRUE(QFile::link(fifo, config_path())); break;
        }
        LogCapture log;
        sync(rig, kServers);
        const std::string wrote = "[WsClient] Wrote 2 server(s) to \"" + config_path().toStdString() + "\"";
        const std::string refused = "[WsClient] mcp.local.sync error: Failed to write mcp-config.json: it is a link "
                                    "to something that is not a regular file of this user";
        ASSERT_TRUE(spin_until([&]() { return log.contains(wrote) || log.contains(refused); })) << log.text();
        struct stat st {};
        if (kind == LinkToFifo) {
            EXPECT_TRUE(log.contains(refused)) << log.text();
            ASSERT_EQ(::lstat(QFile::encodeName(config_path()).constData(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            continue;
        }
        EXPECT_TRUE(log.contains(wrote)) << log.text();
        EXPECT_NE(config_text().find("mcp-files"), std::string::npos);
        ASSERT_EQ(::lstat(QFile::encodeName(config_path()).constData(), &st), 0);
        if (kind == LinkToOwn) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            QFile f(own);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_NE(f.readAll().indexOf("mcp-files"), -1);
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(QDir(dir).entryList({"mcp-config.json.unreadable-*"}, QDir::AllEntries | QDir::System).size(), 1);
        }
    }
}

struct BridgeCase {
    const char *name;
    FakeBridge::Route reload, tools;
    bool bridge_up;
    const char *log_expect;      // a line that must be logged
    int registered_mcp;          // -1: no registration
};

TEST_F(McpSync, BridgeOutcomes) {
    const std::vector<BridgeCase> cases = {
        {"reload ok", {200, "{}"},
         {200, R"({"tools":[{"server":"github","name":"issues","inputSchema":{"type":"object"}},{"server":"files","name":"read"}]})"},
         true, "[WsClient] MCP bridge reloaded successfully", 2},
        {"reload 500 then tools", {500, "oops"}, {200, R"({"tools":[{"server":"github","name":"issues"}]})"}, true,
         "[WsClient] MCP bridge reload returned status 500 Internal Server Error", 1},
        {"tools not json", {200, "{}"}, {200, "not json"}, true, "[WsClient] MCP bridge reloaded successfully", -1},
        {"tools without list", {200, "{}"}, {404, R"({"error":"x"})"}, true,
         "[WsClient] Discovered 0 MCP tools after reload", 0},
        {"bridge down", {}, {}, false, "[WsClient] Failed to discover tools: ", -1},
    };
    for (const auto &c : cases) {
        // "Bridge down" points at a port bound by nobody's server: a fake
        // bridge closed here could hand its port to a test running beside.
        std::unique_ptr<FakeBridge> bridge;
        ClosedPort closed;
        quint16 port = closed.port();
        if (c.bridge_up) {
            bridge = std::make_unique<FakeBridge>();
            bridge->routes["/reload"] = c.reload;
            bridge->routes["/tools"] = c.tools;
            port = bridge->port();
        }
        ASSERT_NE(port, 0) << c.name;
        LinkRig rig(actions_, relaxed_bridge_limits());
        ASSERT_TRUE(rig.connect().ok()) << c.name;
        ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 1; })) << c.name;
        set_bridge_port(actions_, port);
        LogCapture log;
        sync(rig, kServers);
        ASSERT_TRUE(spin_until([&]() { return log.contains(c.log_expect); })) << c.name << "\n" << log.text();
        if (c.registered_mcp < 0) {
            settle(300);
            EXPECT_EQ(registrations(rig), 1u) << c.name;
            if (std::string(c.name) == "tools not json") {
                EXPECT_FALSE(log.contains("Discovered")) << c.name;
                EXPECT_FALSE(log.contains("Failed to discover")) << c.name;
            }
            if (!c.bridge_up) {
                EXPECT_TRUE(log.contains("[WsClient] MCP bridge reload failed: ")) << c.name;
            }
        } else {
            ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 2; })) << c.name;
            EXPECT_EQ(last_registration(rig)["skillManifests"].size(), 2u + c.registered_mcp) << c.name;
            // The line follows the send: the server can hold the frame first.
            const std::string sent = "[WsClient] desktop.register sent with " + std::to_string(2 + c.registered_mcp) +
                                     " skill manifests (" + std::to_string(c.registered_mcp) + " MCP)";
            EXPECT_TRUE(spin_until([&]() { return log.contains(sent); })) << c.name;
        }
        if (bridge) {
            ASSERT_GE(bridge->requests.size(), 2u) << c.name;
            const auto &reload = bridge->requests[bridge->requests.size() - 2];
            EXPECT_EQ(reload.method, "POST");
            EXPECT_EQ(reload.path, "/reload");
            EXPECT_EQ(reload.body, "{}");
            EXPECT_EQ(reload.headers.at("authorization"), "Bearer bridge-secret");
            EXPECT_EQ(bridge->requests.back().path, "/tools");
            EXPECT_EQ(bridge->requests.back().headers.at("authorization"), "Bearer bridge-secret");
        }
        EXPECT_FALSE(log.contains("bridge-secret")) << c.name;
        set_bridge_port(actions_, 0);
    }
}

TEST_F(McpSync, SyncsRunOneAtATimeInArrivalOrder) {
    FakeBridge bridge;
    bridge.routes["/reload"] = {200, "{}", 200};
    bridge.routes["/tools"] = {200, R"({"tools":[]})"};
    LinkRig rig(actions_);
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 1; }));
    set_bridge_port(actions_, bridge.port());
    sync(rig, json::parse(R"({"servers":[{"name":"first"}]})"));
    sync(rig, json::parse(R"({"servers":[{"name":"second"}]})"));
    ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 3; }));
    EXPECT_NE(config_text().find("\"second\""), std::string::npos);
    // The second reload started only after the first sync had finished.
    ASSERT_EQ(bridge.requests.size(), 4u);
    EXPECT_EQ(bridge.requests[0].path, "/reload");
    EXPECT_EQ(bridge.requests[1].path, "/tools");
    EXPECT_EQ(bridge.requests[2].path, "/reload");
}

TEST_F(McpSync, ConnectRegistersTheBridgesToolsAndSlowBridgeFallsBack) {
    FakeBridge bridge;
    bridge.routes["/tools"] = {200, R"({"tools":[{"server":"A","name":"a1"},{"server":"B","name":"b1"},{"server":"A","name":"a2"}]})"};
    set_bridge_port(actions_, bridge.port());
    {
        LinkRig rig(actions_);
        ASSERT_TRUE(rig.connect().ok());
        ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 1; }));
        json manifests = last_registration(rig)["skillManifests"];
        ASSERT_EQ(manifests.size(), 4u);
        EXPECT_EQ(bridge.requests.back().headers.at("authorization"), "Bearer bridge-secret");
    }
    bridge.routes["/tools"].hang = true;  // never answers: the limit applies
    {
        LinkRig rig(actions_);
        CommandResult r = rig.connect();
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE(spin_until([&]() { return registrations(rig) == 1; }));
        EXPECT_EQ(last_registration(rig)["skillManifests"].size(), 2u);
    }
}

TEST_F(McpSync, NoSecretIsLogged) {
    LinkRig rig(actions_);
    LogCapture log;
    ASSERT_TRUE(rig.connect({{"authToken", "AUTH-SECRET"}, {"apiKey", "KEY-SECRET"}, {"agentToken", "AGENT-SECRET"},
                             {"copawToken", "COPAW-SECRET"}})
                    .ok());
    ASSERT_TRUE(rig.call("send_vault_password", {{"password", "VAULT-SECRET"}, {"confirmPassword", "VAULT-SECRET"}, {"isSetup", true}}).ok());
    ASSERT_TRUE(rig.call("disconnect_server").ok());
    ASSERT_TRUE(rig.call("connect_server", {{"url", "ws://user:PASS-SECRET@127.0.0.1:1/ws?token=Q-SECRET"},
                                            {"mode", "chat"}, {"onEvent", {{"$channel", 1}}}})
                    .error().size());
    const std::string text = log.text();
    EXPECT_NE(text.find("connect_server result: Ok("), std::string::npos);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}
