// kestrum-cmd --serve drives the link: connect, stream events, send a chat.
#include "support/coro_test.h"
#include "support/fake_link_server.h"
#include "support/serve_host.h"

#include <gtest/gtest.h>

// Runs the serve host as a child process that speaks one JSON object per line: requests carry an
// id and cmd, and replies and channel messages come back on stdout as parsed lines.
TEST(LinkCmdHost, ServeConnectsAndStreamsEventsInOrder) {
    FakeLinkServer server;
    ServeHost out;
    ASSERT_TRUE(out.start());

    // The onEvent argument {"$channel": true} asks for a channel; each server event then arrives
    // as a line carrying the request's id, the channel name and the message.
    json connect = {{"id", 1},
                    {"cmd", "connect_server"},
                    {"args", {{"url", server.url().toStdString()}, {"mode", "chat"}, {"onEvent", {{"$channel", true}}}}}};
    out.send_line(connect.dump());
    ASSERT_TRUE(spin_until([&]() {
        out.pump();
        return !out.lines.empty();
    }));
    // The connect's own answer is the first line out, ahead of any event; "sess-1" is the fake
    // server's default session id.
    ASSERT_TRUE(out.lines[0].contains("ok")) << out.lines[0].dump();
    EXPECT_EQ(out.lines[0]["ok"]["session_id"], "sess-1");

    for (int i = 0; i < 100; ++i)
        server.send_json(0, {{"type", "chat.chunk"}, {"payload", {{"delta", std::to_string(i)}}}});
    server.send_json(0, {{"type", "chat.done"}, {"payload", {{"fullContent", "all"}}}});
    ASSERT_TRUE(spin_until([&]() {
        out.pump();
        // 102 lines are expected: the connect answer, the 100 chunks and the done message, checked
        // below in the order the server sent them.
        return out.lines.size() == 102;
    }));
    for (int i = 0; i < 100; ++i) {
        const json &l = out.lines[1 + i];
        EXPECT_EQ(l["id"], 1);
        EXPECT_EQ(l["channel"], "onEvent");
        EXPECT_EQ(l["message"]["type"], "chat.chunk");
        EXPECT_EQ(l["message"]["payload"]["delta"], std::to_string(i));
    }
    // The dump sorts keys, so this compares the relayed message exactly.
    EXPECT_EQ(out.lines[101]["message"].dump(), R"({"payload":{"fullContent":"all"},"type":"chat.done"})");

    json send = {{"id", 2},
                 {"cmd", "send_message"},
                 {"args", {{"conversationId", "c"}, {"content", "hello"}, {"history", json::array()}}}};
    out.send_line(send.dump());
    ASSERT_TRUE(spin_until([&]() { return server.frames_of(0, "chat.send").size() == 1; }));
    EXPECT_EQ(server.frames_of(0, "chat.send")[0]["payload"]["content"], "hello");

    // Closing stdin ends the host, and it still answers send_message before it exits, with a null
    // ok as its last line.
    out.p.closeWriteChannel();
    ASSERT_TRUE(spin_until([&]() { return out.p.state() == QProcess::NotRunning; }));
    out.pump();
    EXPECT_EQ(out.lines.back().dump(), R"({"id":2,"ok":null})");
}
