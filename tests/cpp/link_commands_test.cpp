// The page's chat, vault and skill commands: the frames they put on the link.
#include "support/link_rig.h"

#include <gtest/gtest.h>

namespace {

// One row per command form: the args JSON given to the command, and the frame type and exact
// payload text that the fake server should receive.
struct PayloadCase {
    const char *command;
    const char *args;
    const char *type;
    const char *payload;  // exact text; "" = argument error, nothing sent
};

// The fixture is parameterized over PayloadCase; the anonymous namespace keeps it and the row type
// local to this file.
class LinkCommandPayloads : public ::testing::TestWithParam<PayloadCase> {};

}  // namespace

// Waits for the registration frame so it is not counted, then records the frame count before the
// call, so that exactly one new frame, or none, can be checked.
TEST_P(LinkCommandPayloads, SendExactlyTheFrame) {
    const auto &c = GetParam();
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(spin_until([&]() { return !rig.server.frames_of(0, "desktop.register").empty(); }));
    const size_t before = rig.server.conn(0).frames.size();
    CommandResult r = rig.call(c.command, json::parse(c.args));
    // An empty payload marks a row whose args must be rejected: the error begins with "invalid
    // args `", and after a 100 ms wait no frame has reached the server.
    if (std::string(c.payload).empty()) {
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("invalid args `", 0), 0u) << r.error();
        spin_until([]() { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(rig.server.conn(0).frames.size(), before);
        return;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // A command that is sent answers null, without waiting for any reply from the server.
    EXPECT_TRUE(std::get<json>(r.value()).is_null());
    ASSERT_TRUE(spin_until([&]() { return rig.server.conn(0).frames.size() == before + 1; }));
    const std::string text = rig.server.conn(0).texts.back();
    json f = json::parse(text);
    EXPECT_EQ(f["type"], c.type);
    // The payload is compared as dumped text; json dumps object keys sorted, so the expected
    // strings list keys alphabetically and any extra or missing key fails.
    EXPECT_EQ(f["payload"].dump(), c.payload);
    // The raw text must begin with an "id" string key, which the parsed comparison above would not
    // show.
    EXPECT_EQ(text.rfind(R"({"id":")", 0), 0u);
}

// Null model, attachments and agentType and a false compareMode are left out, while "" and [] are
// kept. History entries, as objects or [role, content] pairs, become {content, role}, and other
// keys such as id are dropped. Attachments pass through whole, and toggle_skill's name is sent as
// skillName. A one- or three-element pair, an entry without content, a missing isSetup or a
// non-boolean enabled is an argument error.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkCommandPayloads,
    ::testing::Values(
        PayloadCase{"send_message",
                    R"({"conversationId":"c1","content":"hi","history":[],"model":null,"compareMode":false,"attachments":null})",
                    "chat.send", R"({"content":"hi","conversationId":"c1","history":[]})"},
        PayloadCase{"send_message",
                    R"({"conversationId":"c1","content":"hi","history":[{"role":"user","content":"q","id":7},["assistant","a"]],"model":"","compareMode":true,"attachments":[]})",
                    "chat.send",
                    R"({"attachments":[],"compareMode":true,"content":"hi","conversationId":"c1","history":[{"content":"q","role":"user"},{"content":"a","role":"assistant"}],"model":""})"},
        PayloadCase{"send_message",
                    R"({"conversationId":"c","content":"x","history":[],"attachments":[{"url":"u","id":"1","name":"n","size":3,"mimeType":"text/plain","type":"file","extra":{"z":1,"y":2}}]})",
                    "chat.send",
                    R"({"attachments":[{"extra":{"y":2,"z":1},"id":"1","mimeType":"text/plain","name":"n","size":3,"type":"file","url":"u"}],"content":"x","conversationId":"c","history":[]})"},
        PayloadCase{"send_message", R"({"conversationId":"c","content":"x","history":[["user"]]})", "", ""},
        PayloadCase{"send_message", R"({"conversationId":"c","content":"x","history":[["a","b","c"]]})", "", ""},
        PayloadCase{"send_message", R"({"conversationId":"c","content":"x","history":[{"role":"user"}]})", "", ""},
        PayloadCase{"stop_generation", "{}", "chat.stop", "{}"},
        PayloadCase{"request_skill_list", "{}", "skill.list.request", "{}"},
        PayloadCase{"request_skill_library", "{}", "skill.library.request", "{}"},
        PayloadCase{"send_vault_password", R"({"password":"pw","isSetup":true})", "vault.password",
                    R"({"isSetup":true,"password":"pw"})"},
        PayloadCase{"send_vault_password", R"({"password":"pw","confirmPassword":"","isSetup":false})",
                    "vault.password", R"({"confirmPassword":"","isSetup":false,"password":"pw"})"},
        PayloadCase{"send_vault_password", R"({"password":"pw"})", "", ""},
        PayloadCase{"request_skill_config", R"({"skillName":"web"})", "skill.config.get", R"({"skillName":"web"})"},
        PayloadCase{"set_skill_config", R"({"skillName":"web","config":null})", "skill.config.set",
                    R"({"config":null,"skillName":"web"})"},
        PayloadCase{"set_skill_config", R"({"skillName":"web","config":{"b":1,"a":[{"d":0,"c":0}]}})",
                    "skill.config.set", R"({"config":{"a":[{"c":0,"d":0}],"b":1},"skillName":"web"})"},
        PayloadCase{"toggle_skill", R"({"name":"web","enabled":false})", "skill.toggle",
                    R"({"enabled":false,"skillName":"web"})"},
        PayloadCase{"toggle_skill", R"({"name":"web","enabled":"yes"})", "", ""},
        PayloadCase{"install_skill", R"({"name":"web","agentType":null})", "skill.install", R"({"skillName":"web"})"},
        PayloadCase{"install_skill", R"({"name":"web","agentType":"builtin"})", "skill.install",
                    R"({"agentType":"builtin","skillName":"web"})"},
        PayloadCase{"uninstall_skill", R"({"name":"web"})", "skill.uninstall", R"({"skillName":"web"})"}));

// 200 entries alternating user and assistant; the last arriving as "199" shows the history is
// neither trimmed nor reordered.
TEST(LinkCommands, LongHistoryIsSentWhole) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    json history = json::array();
    for (int i = 0; i < 200; ++i) history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", std::to_string(i)}});
    ASSERT_TRUE(rig.call("send_message", {{"conversationId", "c"}, {"content", "x"}, {"history", history}}).ok());
    ASSERT_TRUE(spin_until([&]() { return rig.server.frames_of(0, "chat.send").size() == 1; }));
    const json h = rig.server.frames_of(0, "chat.send")[0]["payload"]["history"];
    ASSERT_EQ(h.size(), 200u);
    EXPECT_EQ(h[199]["content"], "199");
}

// Before any connect, every link command fails with the same "Not connected" text whatever its
// args, while get_connection_status still succeeds and answers false.
TEST(LinkCommands, EveryCommandFailsWithNotConnectedBeforeAnyConnect) {
    LinkRig rig;
    const std::vector<std::pair<std::string, json>> calls = {
        {"send_message", {{"conversationId", "c"}, {"content", "x"}, {"history", json::array()}}},
        {"stop_generation", json::object()},
        {"send_vault_password", {{"password", "p"}, {"isSetup", true}}},
        {"request_skill_list", json::object()},
        {"request_skill_library", json::object()},
        {"request_skill_config", {{"skillName", "s"}}},
        {"set_skill_config", {{"skillName", "s"}, {"config", 1}}},
        {"toggle_skill", {{"name", "s"}, {"enabled", true}}},
        {"install_skill", {{"name", "s"}}},
        {"uninstall_skill", {{"name", "s"}}},
    };
    for (const auto &[name, args] : calls) EXPECT_EQ(rig.call(name, args).error(), "Not connected") << name;
    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false));
}

// All three commands are started without waiting, so both config requests are issued while the
// connect is still in progress; they succeed once it completes instead of failing with "Not
// connected".
TEST(LinkCommands, CommandsQueueBehindAConnectAndGoOutInLockOrder) {
    LinkRig rig;
    auto connect = rig.start("connect_server", rig.connect_args());
    auto first = rig.start("request_skill_config", {{"skillName", "one"}});
    auto second = rig.start("request_skill_config", {{"skillName", "two"}});
    ASSERT_TRUE(spin_until([&]() { return connect->done && first->done && second->done; }));
    EXPECT_TRUE(connect->result.ok());
    EXPECT_TRUE(first->result.ok()) << first->result.error();
    EXPECT_TRUE(second->result.ok());
    // The frames go out in the order the commands were started, "one" before "two".
    ASSERT_TRUE(spin_until([&]() { return rig.server.frames_of(0, "skill.config.get").size() == 2; }));
    auto frames = rig.server.frames_of(0, "skill.config.get");
    EXPECT_EQ(frames[0]["payload"]["skillName"], "one");
    EXPECT_EQ(frames[1]["payload"]["skillName"], "two");
}
