// connect_server, disconnect_server and get_connection_status against a real
// WebSocket peer on loopback.
#include "actions/skill_executor.h"
#include "support/link_rig.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// A device id is "desktop-" followed by a lowercase version-4 UUID: version digit 4 and variant
// digit 8, 9, a or b.
const std::regex kDeviceId("^desktop-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

}  // namespace

// The connected payload sets the session id and a skills list of mixed types, to show what the
// connect answer keeps.
TEST(LinkConnect, HandshakeRegistersAndAnswersConnectResultInOrder) {
    LinkRig rig;
    rig.server.connected_payload = json::parse(R"({"sessionId":"s-42","skills":[1,"a",null,"b"]})");
    CommandResult r = rig.connect({{"authToken", "tok-1"}, {"model", nullptr}});
    ASSERT_TRUE(r.ok()) << r.error();
    // The answer is ojson, so its keys keep insertion order and the regex can fix the order
    // session_id, device_id, skills; only the string skills, "a" and "b", are kept.
    const std::string text = std::get<ojson>(r.value()).dump();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"R(^\{"session_id":"s-42","device_id":"([^"]+)","skills":\["a","b"\]\}$)R")))
        << text;
    const std::string device_id = m[1];
    EXPECT_TRUE(std::regex_match(device_id, kDeviceId));

    // The connect frame: ten payload keys, absent ones null.
    ASSERT_GE(rig.server.count(), 1u);
    auto connects = rig.server.frames_of(0, "connect");
    ASSERT_EQ(connects.size(), 1u);
    const json &p = connects[0]["payload"];
    // Ten keys: mode, deviceId, authToken and the seven checked below as null; the model passed as
    // null stays null.
    EXPECT_EQ(p.size(), 10u);
    EXPECT_EQ(p["mode"], "chat");
    EXPECT_EQ(p["deviceId"], device_id);
    EXPECT_EQ(p["authToken"], "tok-1");
    for (const char *k : {"apiKey", "model", "copawUrl", "copawToken", "agentUrl", "agentToken", "agentProtocol"})
        EXPECT_TRUE(p[k].is_null()) << k;
    // Registration follows, with the built-in manifests only.
    ASSERT_TRUE(spin_until([&]() { return !rig.server.frames_of(0, "desktop.register").empty(); }));
    json reg = rig.server.frames_of(0, "desktop.register")[0]["payload"];
    EXPECT_EQ(reg["skillManifests"].size(), 2u);
    EXPECT_EQ(reg["os"], "linux");

    // Connecting also records server_info: an http base on the fake server's port and the token
    // passed as authToken.
    auto info = rig.state().actions.server_info->get();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->base, "http://127.0.0.1:" + std::to_string(rig.server.port()));
    EXPECT_EQ(info->token, std::optional<std::string>("tok-1"));

    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(true));
    // The connected frame never reaches the page.
    EXPECT_EQ(rig.channels[0]->size(), 0u);
}

TEST(LinkConnect, ServerErrorFailsWithItsMessageAndNoEvent) {
    LinkRig rig;
    // The Error reply's message becomes the command's error, and the failed connect leaves no
    // link, so later link commands get "Not connected".
    rig.server.reply = FakeLinkServer::ConnectReply::Error;
    CommandResult r = rig.connect();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid token");
    EXPECT_EQ(rig.channels[0]->size(), 0u);
    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
    EXPECT_EQ(rig.call("stop_generation").error(), "Not connected");

    // With an empty error payload there is no message, and the text falls back to "Unknown error".
    rig.server.error_payload = json::object();
    EXPECT_EQ(rig.connect().error(), "Unknown error");
}

TEST(LinkConnect, CloseRightAfterHandshakeFailsAtOnce) {
    LinkRig rig;
    // The server closes right after the WebSocket handshake; connect fails at once instead of
    // waiting out the handshake limit, and the channel gets one disconnected event with reason
    // server_close.
    rig.server.reply = FakeLinkServer::ConnectReply::CloseFrame;
    CommandResult r = rig.connect();
    EXPECT_EQ(r.error(), "Connection failed: server closed connection");
    // The attempt's own channel hears that the link ended.
    ASSERT_TRUE(spin_until([&]() { return rig.channels[0]->size() == 1; }));
    EXPECT_EQ(rig.channels[0]->texts()[0], R"({"payload":{"reason":"server_close"},"type":"disconnected"})");
    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
}

TEST(LinkConnect, SilentServerTimesOut) {
    LinkLimits limits = LinkRig::link_limits();
    // A 300 ms handshake limit keeps the test short; the error text still says 15 seconds because
    // it is fixed and not taken from the limit.
    limits.handshake = std::chrono::milliseconds(300);
    LinkRig rig(limits);
    rig.server.reply = FakeLinkServer::ConnectReply::Silent;
    CommandResult r = rig.connect();
    EXPECT_EQ(r.error(), "Connection timeout: server did not respond within 15 seconds");
    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
    EXPECT_EQ(rig.call("request_skill_list").error(), "Not connected");
    // The abandoned connection got its close frame.
    ASSERT_TRUE(spin_until([&]() { return rig.server.conn(0).close_frame_received; }));
}

// The handshake's limit (15 s as shipped), measured from the command's
// start, is never cut short: several connects, so that the limit ends at several phases of the
// clock's second (a coarse timer may fire up to 5% early).
TEST(LinkConnect, SilentServerIsWaitedForTheWholeLimitFromTheCommandsStart) {
    // The shipped 15 s first; each case a rig of its own, built with it.
    for (const long long limit_ms : {(long long)LinkLimits{}.handshake.count(), 1130ll, 1370ll, 1610ll, 1890ll}) {
        // Each rig is built with its own limit. The clock is read before the call, and took must
        // be at least the limit with no early slack.
        LinkLimits limits = LinkRig::link_limits();
        limits.handshake = std::chrono::milliseconds(limit_ms);
        LinkRig rig(limits);
        rig.server.reply = FakeLinkServer::ConnectReply::Silent;
        const auto start = std::chrono::steady_clock::now();
        const CommandResult r = rig.call("connect_server", rig.connect_args(), std::chrono::seconds(60));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.error(), "Connection timeout: server did not respond within 15 seconds");
        EXPECT_GE(took, std::chrono::milliseconds(limit_ms))
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
    }
}

// Three failures are tried: a port just freed by closing its listener, a non-ws scheme, and text
// that is not a URL. Each fails with the client's non-empty error and leaves the status false.
TEST(LinkConnect, UnreachableOrBadAddressesFailWithTheClientsText) {
    LinkRig rig;
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const auto port = closed.serverPort();
    closed.close();
    for (const std::string &url : {"ws://127.0.0.1:" + std::to_string(port) + "/ws", std::string("http://127.0.0.1/ws"),
                                  std::string("not a url")}) {
        CommandResult r = rig.call("connect_server", {{"url", url}, {"mode", "chat"}, {"onEvent", {{"$channel", 1}}}});
        EXPECT_FALSE(r.ok()) << url;
        EXPECT_FALSE(r.error().empty()) << url;
        EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
    }
}

// A second connect replaces the first, with a new device id; the old connection gets a close frame
// and is dropped, and its channel hears nothing.
TEST(LinkConnect, ReconnectClosesTheOldLinkSilentlyWithANewDeviceId) {
    LinkRig rig;
    CommandResult first = rig.connect();
    ASSERT_TRUE(first.ok()) << first.error();
    CommandResult second = rig.connect();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(std::get<ojson>(first.value())["device_id"], std::get<ojson>(second.value())["device_id"]);
    ASSERT_EQ(rig.server.count(), 2u);
    ASSERT_TRUE(spin_until([&]() { return rig.server.conn(0).disconnected; }));
    EXPECT_TRUE(rig.server.conn(0).close_frame_received);
    // Nothing on the old channel, not even `disconnected`.
    spin_until([]() { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(rig.channels[0]->size(), 0u);
    // The new link carries events.
    rig.server.send_json(1, {{"type", "chat.done"}});
    ASSERT_TRUE(spin_until([&]() { return rig.channels[1]->size() == 1; }));
}

// After a connect, disconnect_server answers null and sends a close frame, and the link commands
// are then refused with "Not connected".
TEST(LinkConnect, DisconnectSendsCloseFrameAndReportsState) {
    LinkRig rig;
    EXPECT_TRUE(rig.call("disconnect_server").ok());  // before any connect
    ASSERT_TRUE(rig.connect().ok());
    CommandResult r = rig.call("disconnect_server");
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(std::get<json>(r.value()).is_null());
    ASSERT_TRUE(spin_until([&]() { return rig.server.conn(0).close_frame_received; }));
    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
    EXPECT_EQ(rig.call("send_vault_password", {{"password", "p"}, {"isSetup", false}}).error(), "Not connected");
    spin_until([]() { return false; }, std::chrono::milliseconds(100));
    // A disconnect the page asked for sends no disconnected event to the channel.
    EXPECT_EQ(rig.channels[0]->size(), 0u);
}

// One way for the server to end a link, with the reason it should give; exact compares the whole
// reason, otherwise only its start.
struct EndCase {
    const char *name;
    std::function<void(FakeLinkServer &)> end;
    std::string reason_prefix;
    bool exact;
};

// A reset or a FIN gives a reason starting "error: " followed by the client's text; a close frame
// gives exactly server_close.
TEST(LinkConnect, TheEndOfALinkIsReportedOnceWithItsReason) {
    const std::vector<EndCase> cases = {
        {"rst", [](FakeLinkServer &s) { s.drop_rst(0); }, "error: ", false},
        {"close frame", [](FakeLinkServer &s) { s.send_close(0, 1001, "bye"); }, "server_close", true},
        {"fin", [](FakeLinkServer &s) { s.drop_fin(0); }, "error: ", false},
    };
    for (const auto &c : cases) {
        LinkRig rig;
        ASSERT_TRUE(rig.connect().ok()) << c.name;
        rig.server.send_json(0, {{"type", "chat.chunk"}, {"payload", {{"delta", "x"}}}});
        // A chunk goes first, so the disconnected event is seen to come after earlier events, as
        // the second and last message.
        ASSERT_TRUE(spin_until([&]() { return rig.channels[0]->size() == 1; })) << c.name;
        c.end(rig.server);
        ASSERT_TRUE(spin_until([&]() { return rig.channels[0]->size() == 2; })) << c.name;
        auto msgs = rig.channels[0]->messages();
        EXPECT_EQ(msgs[0]["type"], "chat.chunk");
        EXPECT_EQ(msgs[1]["type"], "disconnected") << c.name;
        const std::string reason = msgs[1]["payload"]["reason"];
        if (c.exact)
            EXPECT_EQ(reason, c.reason_prefix) << c.name;
        else
            EXPECT_EQ(reason.rfind(c.reason_prefix, 0), 0u) << c.name << ": " << reason;
        // Once the read loop has ended, the link no longer reports itself up,
        // and sending fails with the client's own error text.
        EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false)) << c.name;
        CommandResult send = rig.call("stop_generation");
        EXPECT_FALSE(send.ok()) << c.name;
        // The failure comes from the ended client rather than from the check for no link.
        EXPECT_NE(send.error(), "Not connected") << c.name;
        spin_until([]() { return false; }, std::chrono::milliseconds(100));
        // After 100 ms there is still no second disconnected event, so the end is reported once.
        EXPECT_EQ(rig.channels[0]->size(), 2u) << c.name;
    }
}

TEST(LinkConnect, CloseFrameWaitsItsTurnForTheWriter) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return !rig.server.frames_of(0, "desktop.register").empty(); }));
    // Locking the writer's mutex from the test keeps it busy, as a send in progress would.
    auto writer = rig.client().writer();
    ASSERT_TRUE(writer);
    // Another sender (a reply in progress) holds the writer.
    auto held = writer->mutex.try_lock();
    ASSERT_TRUE(held);
    auto disconnect = rig.start("disconnect_server", json::object());
    spin_until([]() { return false; }, std::chrono::milliseconds(200));
    // For 200 ms the disconnect waits on the writer and sends no close frame; once the lock is
    // released, both complete.
    EXPECT_FALSE(disconnect->done.load());
    EXPECT_FALSE(rig.server.conn(0).close_frame_received);
    held->release();
    ASSERT_TRUE(spin_until([&]() { return disconnect->done.load(); }));
    ASSERT_TRUE(spin_until([&]() { return rig.server.conn(0).close_frame_received; }));
}

// If the writer is never freed, disconnect still finishes within 5 s by dropping the connection
// without a close frame.
TEST(LinkConnect, AWriterThatNeverFreesIsDroppedAfterTheGrace) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    auto writer = rig.client().writer();
    auto held = writer->mutex.try_lock();
    ASSERT_TRUE(held);
    auto disconnect = rig.start("disconnect_server", json::object());
    ASSERT_TRUE(spin_until([&]() { return disconnect->done.load(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(spin_until([&]() { return rig.server.conn(0).disconnected; }));
    EXPECT_FALSE(rig.server.conn(0).close_frame_received);
    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
    held->release();
}
