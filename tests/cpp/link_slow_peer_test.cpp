// Slow and silent peers stop only themselves: a server that stops reading
// during a large answer, a host that never answers the upgrade, a
// disconnect while a connect waits, and frames over the link's limit.
#include "link/frame_reader.h"
#include "support/link_rig.h"
#include "support/log_capture.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

void settle(std::chrono::milliseconds ms) {
    spin_until([]() { return false; }, ms);
}

json command(const std::string &id, const std::string &action, json args) {
    return {{"type", "desktop.command"}, {"payload", {{"commandId", id}, {"command", action}, {"args", std::move(args)}}}};
}

size_t events_of(const RecordingChannel &c, const std::string &type) {
    size_t n = 0;
    for (const auto &m : c.messages())
        if (m["type"] == type) ++n;
    return n;
}

// Takes TCP connections and never says a word.
struct SilentHost {
    QTcpServer server;
    std::vector<QTcpSocket *> taken;
    SilentHost() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this]() {
            while (QTcpSocket *s = server.nextPendingConnection()) taken.push_back(s);
        });
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(server.serverPort()) + "/ws"; }
};

}  // namespace

// The server stops reading while a 48 MB answer is on its way: chunks still
// reach the page and the pong is owed, not waited for; once the server reads
// again the answer and the pong arrive whole. A second answer to a server
// that never reads again ends the link after the stall limit, with a log
// line and the page's `disconnected`.
TEST(LinkSlowPeer, AStalledAnswerHoldsUpNeitherReadingNorTheLink) {
    LinkLimits limits = LinkRig::link_limits();
    limits.write_stall = std::chrono::milliseconds(3000);
    LinkRig rig(limits);
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return !rig.server.frames_of(0, "desktop.register").empty(); }));
    auto &s = rig.server;
    auto &page = *rig.channels[0];

    s.stop_reading(0);
    const size_t big = 48u << 20;
    s.send_json(0, command("big-1", "fill", {{"bytes", big}}));
    settle(std::chrono::milliseconds(300));
    s.send_json(0, {{"type", "ping"}});
    for (int i = 0; i < 50; ++i) s.send_json(0, {{"type", "chat.chunk"}, {"payload", {{"delta", std::to_string(i)}}}});
    ASSERT_TRUE(spin_until([&]() { return events_of(page, "chat.chunk") == 50; }, std::chrono::seconds(5)));
    EXPECT_TRUE(s.frames_of(0, "desktop.result").empty());
    EXPECT_TRUE(s.frames_of(0, "pong").empty());

    s.resume_reading(0);
    ASSERT_TRUE(spin_until([&]() { return s.frames_of(0, "pong").size() == 1; }, std::chrono::seconds(20)));
    auto results = s.frames_of(0, "desktop.result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["payload"]["data"].get_ref<const std::string &>().size(), big);
    EXPECT_EQ(events_of(page, "disconnected"), 0u);

    LogCapture log;
    s.stop_reading(0);
    s.send_json(0, command("big-2", "fill", {{"bytes", big}}));
    ASSERT_TRUE(spin_until([&]() { return events_of(page, "disconnected") == 1; }, std::chrono::seconds(20)));
    const json end = page.messages().back();
    EXPECT_EQ(end["payload"]["reason"], "error: Write made no progress for 3 seconds");
    EXPECT_NE(log.text().find("[WsClient] Write made no progress for 3 seconds; dropping the connection\n"),
              std::string::npos);
}

// A flood of frames while an answer is stalled is taken as it comes, and
// the socket is not left kept from reading.
TEST(LinkSlowPeer, AFloodOfFramesIsTakenWhileAWriteIsStalled) {
    // A small bound, so that the socket is kept from reading and let read
    // again many times over.
    LinkLimits limits = LinkRig::link_limits();
    limits.read_pause = 256 * 1024;
    LinkRig rig(limits);
    ASSERT_TRUE(rig.connect().ok());
    auto &s = rig.server;
    s.stop_reading(0);
    s.send_json(0, command("big", "fill", {{"bytes", 32u << 20}}));
    const std::string delta(64 * 1024, 'y');
    for (int i = 0; i < 500; ++i) s.send_json(0, {{"type", "chat.chunk"}, {"payload", {{"delta", delta}}}});
    ASSERT_TRUE(spin_until([&]() { return events_of(*rig.channels[0], "chat.chunk") == 500; }, std::chrono::seconds(20)));
    for (const auto &m : rig.channels[0]->messages())
        if (m["type"] == "chat.chunk") ASSERT_EQ(m["payload"]["delta"], delta);
    const auto reader = rig.client().reader();
    ASSERT_TRUE(reader);
    // The bound was passed (so the socket was kept from reading) and all
    // came through whole.
    EXPECT_GT(reader->peak_queued_bytes(), limits.read_pause);
    EXPECT_FALSE(reader->paused());
    EXPECT_EQ(reader->queued_bytes(), 0u);
    s.resume_reading(0);
    s.send_json(0, {{"type", "ping"}});
    ASSERT_TRUE(spin_until([&]() { return s.frames_of(0, "pong").size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(s.frames_of(0, "desktop.result").size(), 1u);
}

// Once more than its bound waits, the reader keeps the socket from reading
// (a read buffer of one byte, from which no frame can be read) until the
// loop has taken the queue down to half of it.
TEST(LinkReader, AFullQueueStopsTheSocketReadingUntilTheLoopCatchesUp) {
    QWebSocket socket;
    FrameReader reader(&socket, 1 << 20, 1 << 20);
    const QString frame(300000, QChar('x'));  // 600,000 bytes held
    emit socket.textMessageReceived(frame);
    EXPECT_FALSE(reader.paused());
    emit socket.textMessageReceived(frame);
    EXPECT_TRUE(reader.paused());
    EXPECT_EQ(socket.readBufferSize(), 1);
    emit socket.textMessageReceived(frame);
    EXPECT_EQ(reader.peak_queued_bytes(), 1800000u);
    for (int taken = 1; taken <= 3; ++taken) {
        ReadItem item = run_task(reader.next());
        ASSERT_EQ(item.kind, ReadItem::Text);
        EXPECT_EQ(item.text.size(), 300000u);
        // 1.2 MB and 0.6 MB still wait after the first two: above half.
        EXPECT_EQ(reader.paused(), taken < 3) << taken;
    }
    EXPECT_EQ(socket.readBufferSize(), 0);
}

TEST(LinkSlowPeer, AHostThatNeverAnswersTheUpgradeFailsByTheOpeningLimit) {
    LinkLimits limits = LinkRig::link_limits();
    limits.open = std::chrono::milliseconds(1000);
    LinkRig rig(limits);
    SilentHost host;
    CommandResult r = rig.call("connect_server", {{"url", host.url()}, {"mode", "chat"}, {"onEvent", {{"$channel", 1}}}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Connection timeout: server did not open the connection within 1 second");
    EXPECT_FALSE(host.taken.empty());
    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
}

// A disconnect while a connect waits (for the upgrade, or for the server's
// answer) ends the connect at once instead of waiting out its limit.
TEST(LinkSlowPeer, DisconnectDuringAConnectEndsItPromptly) {
    for (bool upgraded : {false, true}) {
        SCOPED_TRACE(upgraded ? "waiting for the server's answer" : "waiting for the upgrade");
        LinkLimits limits = LinkRig::link_limits();
        limits.open = std::chrono::seconds(60);
        limits.handshake = std::chrono::seconds(60);
        LinkRig rig(limits);
        SilentHost host;
        rig.server.reply = FakeLinkServer::ConnectReply::Silent;
        json args = rig.connect_args();
        if (!upgraded) args["url"] = host.url();
        auto connecting = rig.start("connect_server", args);
        ASSERT_TRUE(spin_until([&]() { return upgraded ? rig.server.count() == 1 : !host.taken.empty(); }));
        settle(std::chrono::milliseconds(100));
        auto disconnecting = rig.start("disconnect_server", json::object());
        ASSERT_TRUE(spin_until([&]() { return disconnecting->done.load() && connecting->done.load(); },
                               std::chrono::seconds(10)));
        EXPECT_TRUE(disconnecting->result.ok());
        EXPECT_EQ(connecting->result.error(), "Connection cancelled");
        EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
        // The next connect is not cancelled by the earlier disconnect.
        rig.server.reply = FakeLinkServer::ConnectReply::Connected;
        CommandResult again = rig.connect();
        EXPECT_TRUE(again.ok()) << again.error();
    }
}

// Over the link's limit: an answer is refused before it is built, and an
// incoming message ends the link before it is held whole.
TEST(LinkFrameLimit, AnswersAndMessagesOverTheLimitAreRefused) {
    LinkLimits limits = LinkRig::link_limits();
    limits.max_frame = 1 << 20;
    LinkRig rig(limits);
    ASSERT_TRUE(rig.connect().ok());
    auto &s = rig.server;
    // 200,000 control characters are 1.2 MB of JSON; as many letters fit.
    s.send_json(0, command("ctl", "fill", {{"bytes", 200000}, {"code", 1}}));
    s.send_json(0, command("abc", "fill", {{"bytes", 200000}}));
    ASSERT_TRUE(spin_until([&]() { return s.frames_of(0, "desktop.result").size() == 2; }));
    for (const json &r : s.frames_of(0, "desktop.result")) {
        const json &p = r["payload"];
        if (p["commandId"] == "ctl") {
            EXPECT_EQ(p["success"], false);
            // The answer's whole payload as the writer writes it: 26 bytes
            // before the text, the text's six-byte escapes and quotes, 16 after.
            EXPECT_EQ(p["error"], "Result too large to send over the link (1200044 bytes as JSON; the limit is 1048576 "
                                  "bytes)");
        } else {
            EXPECT_EQ(p["success"], true);
        }
    }
    s.send_json(0, {{"type", "chat.chunk"}, {"payload", {{"delta", std::string(2 << 20, 'z')}}}});
    ASSERT_TRUE(spin_until([&]() { return events_of(*rig.channels[0], "disconnected") == 1; }));
    EXPECT_EQ(events_of(*rig.channels[0], "chat.chunk"), 0u);
}
