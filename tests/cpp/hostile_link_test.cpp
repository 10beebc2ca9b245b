// Hostile input on the link: the JSON reading rule, frames an attacker could
// send to the real read loop, and addresses with credentials in the log.
// After every hostile frame the link must still answer a ping and run a
// desktop.command.
#include "core/json_read.h"
#include "support/link_rig.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

std::string nested(char open, char close, size_t depth, const std::string &inner = "") {
    return std::string(depth, open) + inner + std::string(depth, close);
}

std::string deep_array(size_t depth) { return nested('[', ']', depth); }

// {"a":{"a":...{}...}}
std::string deep_object(size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += R"({"a":)";
    s += "{}";
    s += std::string(depth, '}');
    return s;
}

void settle(std::chrono::milliseconds ms = std::chrono::milliseconds(100)) {
    spin_until([]() { return false; }, ms);
}

}  // namespace

TEST(JsonReadRule, DepthLimitTable) {
    const std::string quoted_brackets = "\"" + std::string(2000, '[') + "\"";
    struct C {
        std::string name;
        std::string text;
        bool readable;
    } cases[] = {
        {"array at the limit", deep_array(kMaxJsonDepth), true},
        {"array one past the limit", deep_array(kMaxJsonDepth + 1), false},
        {"object at the limit", deep_object(kMaxJsonDepth - 1), true},
        {"object one past the limit", deep_object(kMaxJsonDepth), false},
        {"100k-deep array", deep_array(100000), false},
        {"100k-deep object", deep_object(100000), false},
        {"unclosed 100k brackets", std::string(100000, '['), false},
        {"brackets inside a string do not count", "[" + quoted_brackets + "]", true},
        {"escaped quote keeps the string open", R"(["\"[[[[", 1])", true},
        {"escaped backslash closes the string", "[\"\\\\\"," + deep_array(kMaxJsonDepth) + "]", false},
        {"long string: escapes and brackets inside, then too deep",
         "[\"" + std::string(40, 'x') + "\\\"[[{{" + std::string(40, 'y') + "\\\\\"," + deep_array(kMaxJsonDepth) + "]",
         false},
        {"long string of brackets is passed over", "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]",
         true},
        {"not JSON", "{", false},
        {"lone surrogate escape", R"({"a":"\udc00"})", false},
        {"plain object", R"({"type":"ping"})", true},
    };
    for (const auto &c : cases) {
        const json v = read_json(c.text);
        EXPECT_EQ(!v.is_discarded(), c.readable) << c.name;
        if (c.readable)
            EXPECT_NO_THROW(read_json_or_throw(c.text)) << c.name;
        else
            EXPECT_THROW(read_json_or_throw(c.text), json::parse_error) << c.name;
    }
}

// Every hostile frame is followed by a ping and a desktop.command: the link
// must answer both, and nothing unexpected may reach the page.
TEST(HostileLinkFrames, TheLinkKeepsServing) {
    TempHome home;
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    LogCapture log;
    auto &s = rig.server;
    const std::string deep = deep_array(100000);
    const std::string deep_obj = deep_object(100000);
    const auto frame = [](const std::string &type, const std::string &payload) {
        return R"({"type":")" + type + R"(","payload":)" + payload + "}";
    };

    struct C {
        std::string name;
        std::string text;                 // sent as a text frame unless binary
        bool binary = false;
        size_t page_events = 0;           // events the page should get from it
    };
    std::vector<C> cases = {
        {"deep chat.chunk payload", frame("chat.chunk", deep)},
        {"deep chat.done payload", frame("chat.done", deep_obj)},
        {"deep skill.result payload", frame("skill.result", R"({"x":)" + deep + "}")},
        {"deep push.message payload", frame("push.message", deep)},
        {"deep error payload", frame("error", R"({"message":"m","detail":)" + deep + "}")},
        {"deep connected payload", frame("connected", deep_obj)},
        {"deep mcp.local.sync payload", frame("mcp.local.sync", R"({"servers":)" + deep + "}")},
        {"deep desktop.command args",
         frame("desktop.command", R"({"commandId":"deep","command":"echo","args":)" + deep + "}")},
        {"deep desktop.command id", frame("desktop.command", R"({"commandId":)" + deep + R"(,"command":"echo"})")},
        {"deep value in an unknown type", frame("nobody.knows", deep)},
        {"deep type", R"({"type":)" + deep + "}"},
        {"unclosed deep frame", "{\"type\":\"chat.chunk\",\"payload\":" + std::string(100000, '{')},
        {"16 MB chat.chunk reaches the page",
         frame("chat.chunk", R"({"delta":")" + std::string(16 * 1024 * 1024, 'x') + R"("})"), false, 1},
        {"64 MB of junk text", std::string(64 * 1024 * 1024, '['), false},
        {"binary frame", std::string("\x00\xff\xfe{\"type\":\"ping\"}", 18), true},
        {"lone surrogate in a string", frame("chat.chunk", R"({"delta":"\ud800"})")},
        {"NUL escape is kept as text", frame("chat.chunk", R"({"delta":"a\u0000b"})"), false, 1},
        {"array", "[1,2]"},
        {"number", "42"},
        {"string", "\"ping\""},
        {"null", "null"},
        {"true", "true"},
        {"empty", ""},
        {"desktop.command without payload", R"({"type":"desktop.command"})"},
        {"desktop.command with an array payload", frame("desktop.command", "[1,2]")},
        {"desktop.command with a number for command", frame("desktop.command", R"({"commandId":"n","command":5})")},
        {"mcp.local.sync without payload", R"({"type":"mcp.local.sync"})"},
        {"error with a number payload", frame("error", "7"), false, 1},
    };

    size_t pongs = 0, results = 0, events = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const C &c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.binary)
            s.send_binary(0, QByteArray::fromStdString(c.text));
        else
            s.send_text(0, c.text);
        s.send_json(0, {{"type", "ping"}});
        ASSERT_TRUE(spin_until([&]() { return s.frames_of(0, "pong").size() == pongs + 1; }, std::chrono::seconds(60)));
        ++pongs;
        const std::string id = "after-" + std::to_string(i);
        s.send_json(0, {{"type", "desktop.command"},
                        {"payload", {{"commandId", id}, {"command", "echo"}, {"args", {{"n", i}}}}}});
        // Commands of the hostile frame itself answer too; wait for ours.
        ASSERT_TRUE(spin_until([&]() {
            for (const auto &r : s.frames_of(0, "desktop.result"))
                if (r["payload"]["commandId"] == id) return true;
            return false;
        }, std::chrono::seconds(60)));
        events += c.page_events;
        EXPECT_EQ(rig.channels[0]->size(), events);
        events = rig.channels[0]->size();
        results = s.frames_of(0, "desktop.result").size();
    }
    // Besides the numbered command after each case, only the three readable
    // desktop.command frames were answered (each with an empty action name);
    // the deep ones were not read at all.
    EXPECT_EQ(results, cases.size() + 3);
    for (const auto &r : s.frames_of(0, "desktop.result")) EXPECT_NE(r["payload"]["commandId"], "deep");
    // One log line for each frame too deep to read, none for the others.
    const std::string text = log.text();
    size_t skipped = 0;
    for (size_t at = 0; (at = text.find("[WsClient] Skipped a frame nested deeper than 512 levels\n", at)) !=
                        std::string::npos;
         ++at)
        ++skipped;
    EXPECT_EQ(skipped, 13u);
    EXPECT_TRUE(std::get<json>(rig.call("get_connection_status").value()) == true);
}

// A value nested as deep as the rule allows is read and answered whole.
TEST(HostileLinkFrames, ValuesAtTheLimitAreStillServed) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    // The frame and payload objects take two levels.
    const std::string args = deep_array(kMaxJsonDepth - 2);
    rig.server.send_text(
        0, R"({"type":"desktop.command","payload":{"commandId":"edge","command":"echo","args":)" + args + "}}");
    ASSERT_TRUE(spin_until([&]() { return rig.server.frames_of(0, "desktop.result").size() == 1; }));
    const json r = rig.server.frames_of(0, "desktop.result")[0]["payload"];
    EXPECT_EQ(r["commandId"], "edge");
    EXPECT_EQ(r["data"].dump(), args);
}

TEST(LogScrub, AddressTable) {
    struct C {
        const char *in;
        const char *out;
    } cases[] = {
        {"ws://USER:PASS@host/ws?token=T", "ws://host/ws"},
        {"https://USER@host:8443/a/b?x=1#frag", "https://host:8443/a/b"},
        {"http://host/", "http://host/"},
        {"wss://host/ws?token=T&u=USER", "wss://host/ws"},
        {"/files/abc?sig=T", "/files/abc"},
        {"ws://USER:PA SS@[bad/ws?token=T", "ws://(unreadable address)"},
    };
    for (const auto &c : cases) EXPECT_EQ(loggable_address(c.in), c.out) << c.in;
}

// Secrets in the user info and query of the server address never reach the
// log, whatever line prints the address.
TEST(LogScrub, ConnectingLogsNoCredentials) {
    LogCapture log;
    LinkRig rig;
    const QString url = rig.server.url().replace("ws://", "ws://SECRETUSER:SECRETPASS@") + "?token=SECRETTOKEN";
    CommandResult r = rig.call("connect_server", rig.connect_args({{"url", url.toStdString()}, {"authToken", "SECRETAUTH"}}));
    ASSERT_TRUE(r.ok()) << r.error();
    settle();
    rig.call("disconnect_server");
    const std::string text = log.text();
    ASSERT_NE(text.find("[WsClient] Server info set for file upload: http://127.0.0.1:"), std::string::npos) << text;
    for (const char *secret : {"SECRETUSER", "SECRETPASS", "SECRETTOKEN", "SECRETAUTH"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}
