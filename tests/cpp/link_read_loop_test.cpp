// The read loop against a real WebSocket peer: forwarding in frame order,
// junk frames, ping/pong, server actions, late `error` and `connected`.
#include "support/link_rig.h"

#include <gtest/gtest.h>

namespace {

// The predicate never holds, so this always waits out the whole of `ms`; tests call it after a
// wait succeeds, so that any extra frame sent in error has time to arrive and break the exact
// counts that follow.
void settle(std::chrono::milliseconds ms = std::chrono::milliseconds(100)) {
    spin_until([]() { return false; }, ms);
}

}  // namespace

// Of the eleven frames, only four reach the page. The first seven are dropped: text that is not
// JSON, an array, a type that is not a string, no type at all, a binary frame, a type differing
// only in case, and an unknown type. The reader goes on past each one.
TEST(LinkReadLoop, JunkIsSkippedAndEventsArriveInOrderWithSortedKeys) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    auto &s = rig.server;
    s.send_text(0, "hello");
    s.send_text(0, "[1,2,3]");
    s.send_text(0, R"({"type":5,"payload":{}})");
    s.send_text(0, R"({"payload":{"delta":"no type"}})");
    s.send_binary(0, QByteArray("\x01\x02", 2));
    s.send_text(0, R"({"type":"Chat.Chunk","payload":{"delta":"case"}})");
    s.send_text(0, R"({"type":"unknown.kind","payload":{}})");
    s.send_text(0, R"({"type":"chat.chunk","payload":{"delta":"a","b":1,"a":{"d":1,"c":2}}})");
    // A known type with no payload is still forwarded, with `payload` set to null.
    s.send_text(0, R"({"type":"chat.chunk"})");
    s.send_text(0, R"({"type":"vault.locked","payload":{}})");
    // Only `type` and `payload` are passed on. The `id` and `timestamp` here are absent from the
    // forwarded text.
    s.send_text(0, R"({"id":"x","type":"chat.done","timestamp":1,"payload":{"fullContent":"ab"}})");
    // A count of four alone would not show that the dropped frames stay dropped. The settle that
    // follows gives any late extra frame time to show up.
    ASSERT_TRUE(spin_until([&]() { return rig.channels[0]->size() == 4; }));
    settle();
    // The expected texts have keys sorted at every depth, as the first chunk shows: `a` before `b`
    // before `delta`, and `c` before `d` inside `a`.
    EXPECT_EQ(rig.channels[0]->texts(),
              (std::vector<std::string>{
                  R"({"payload":{"a":{"c":2,"d":1},"b":1,"delta":"a"},"type":"chat.chunk"})",
                  R"({"payload":null,"type":"chat.chunk"})",
                  R"({"payload":{},"type":"vault.locked"})",
                  R"({"payload":{"fullContent":"ab"},"type":"chat.done"})",
              }));
}

TEST(LinkReadLoop, EveryForwardedTypeReachesThePage) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    const std::vector<std::string> types = {
        "chat.chunk",   "chat.done",      "skill.start",   "skill.result",          "push.message",
        "vault.password.request", "vault.unlocked", "vault.locked", "skill.list.response",
        "skill.library.response", "skill.config.response"};
    // Each of the eleven types carries its own index as `n`, so the checks below prove both the
    // order and that each payload went with its own frame.
    for (size_t i = 0; i < types.size(); ++i) rig.server.send_json(0, {{"type", types[i]}, {"payload", {{"n", i}}}});
    ASSERT_TRUE(spin_until([&]() { return rig.channels[0]->size() == types.size(); }));
    auto msgs = rig.channels[0]->messages();
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(msgs[i]["type"], types[i]);
        EXPECT_EQ(msgs[i]["payload"]["n"], i);
    }
}

TEST(LinkReadLoop, PingGetsExactlyOnePong) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    rig.server.send_json(0, {{"type", "ping"}});
    // The settle and the second count make sure one ping yields exactly one pong, not merely at
    // least one.
    ASSERT_TRUE(spin_until([&]() { return rig.server.frames_of(0, "pong").size() == 1; }));
    settle();
    auto pongs = rig.server.frames_of(0, "pong");
    ASSERT_EQ(pongs.size(), 1u);
    std::vector<std::string> keys;
    for (auto &[k, v] : pongs[0].items()) keys.push_back(k);
    // A json object lists its keys sorted, so this checks that the pong has exactly these three
    // keys and no payload. It does not check the order in which they were written.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "type"}));
}

TEST(LinkReadLoop, PingDuringALargeSendStillGetsItsPong) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    // Eight megabytes of chat: the writer is busy for a while.
    const std::string big(8 * 1024 * 1024, 'x');
    // The send runs as a started call and is not awaited, so the two pings arrive while the
    // eight-megabyte frame is still being written.
    auto send = rig.start("send_message", {{"conversationId", "c"}, {"content", big}, {"history", json::array()}});
    rig.server.send_json(0, {{"type", "ping"}});
    rig.server.send_json(0, {{"type", "ping"}});
    ASSERT_TRUE(spin_until([&]() { return send->done.load(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(send->result.ok()) << send->result.error();
    ASSERT_TRUE(spin_until([&]() { return rig.server.frames_of(0, "pong").size() == 2; }, std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(rig.server.frames_of(0, "pong").size(), 2u);
    auto chats = rig.server.frames_of(0, "chat.send");
    ASSERT_EQ(chats.size(), 1u);
    // Comparing only the length is enough to show the large content was not cut short by the pongs
    // written alongside it.
    EXPECT_EQ(chats[0]["payload"]["content"].get<std::string>().size(), big.size());
}

TEST(LinkReadLoop, ActionsAreAnsweredInFinishingOrderExactlyOnce) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    rig.server.send_json(0, {{"type", "desktop.command"},
                             {"payload", {{"commandId", "slow"}, {"command", "sleep"}, {"args", {{"ms", 400}}}}}});
    rig.server.send_json(0, {{"type", "desktop.command"},
                             {"payload", {{"commandId", "fast"}, {"command", "sleep"}, {"args", {{"ms", 50}}}}}});
    // This command has no `commandId`. The answer below carries an empty one and the error "boom"
    // from the `fail` command.
    rig.server.send_json(0, {{"type", "desktop.command"}, {"payload", {{"command", "fail"}}}});
    // `Sleep` is not `sleep`. Command names are matched by case, so this fails at once as an
    // unknown function.
    rig.server.send_json(0, {{"type", "desktop.command"},
                             {"payload", {{"commandId", "u"}, {"command", "Sleep"}, {"args", {{"ms", 1}}}}}});
    ASSERT_TRUE(spin_until([&]() { return rig.server.frames_of(0, "desktop.result").size() == 4; }));
    settle(std::chrono::milliseconds(200));
    auto results = rig.server.frames_of(0, "desktop.result");
    ASSERT_EQ(results.size(), 4u);
    std::vector<std::string> ids;
    for (auto &r : results) ids.push_back(r["payload"]["commandId"]);
    // "" and "u" fail at once (either order), then fast, then slow.
    EXPECT_EQ(ids[2], "fast");
    EXPECT_EQ(ids[3], "slow");
    for (auto &r : results) {
        const json &p = r["payload"];
        if (p["commandId"] == "slow") {
            EXPECT_EQ(p.dump(), R"({"commandId":"slow","data":{"slept":400},"success":true})");
        }
        if (p["commandId"] == "") {
            EXPECT_EQ(p.dump(), R"({"commandId":"","error":"boom","success":false})");
        }
        if (p["commandId"] == "u") {
            EXPECT_EQ(p.dump(), R"({"commandId":"u","error":"Unknown function: Sleep","success":false})");
        }
    }
}

TEST(LinkReadLoop, LateErrorIsForwardedAndLateConnectedIgnored) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    // A second `connected` after the link is open is neither forwarded nor allowed to change the
    // link state. The status check at the end confirms the link is still up.
    rig.server.send_json(0, {{"type", "connected"}, {"payload", {{"sessionId", "again"}}}});
    rig.server.send_json(0, {{"type", "error"}, {"payload", {{"message", "Vault says no"}, {"code", "VAULT_ERROR"}}}});
    // An error payload with no message or code is forwarded as it stands, keys sorted.
    rig.server.send_json(0, {{"type", "error"}, {"payload", {{"zeta", 1}, {"alpha", 2}}}});
    ASSERT_TRUE(spin_until([&]() { return rig.channels[0]->size() == 2; }));
    settle();
    EXPECT_EQ(rig.channels[0]->texts(),
              (std::vector<std::string>{
                  R"({"payload":{"code":"VAULT_ERROR","message":"Vault says no"},"type":"error"})",
                  R"({"payload":{"alpha":2,"zeta":1},"type":"error"})",
              }));
    EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(true));
}

TEST(LinkReadLoop, DisconnectDuringAnActionSendsNoEventAndNoResult) {
    LinkRig rig;
    ASSERT_TRUE(rig.connect().ok());
    rig.server.send_json(0, {{"type", "desktop.command"},
                             {"payload", {{"commandId", "long"}, {"command", "sleep"}, {"args", {{"ms", 300}}}}}});
    // The 50 ms wait lets the 300 ms sleep start before the disconnect. The 500 ms settle then
    // outlasts the sleep, so a late result would have time to appear.
    settle(std::chrono::milliseconds(50));
    ASSERT_TRUE(rig.call("disconnect_server").ok());
    settle(std::chrono::milliseconds(500));
    EXPECT_EQ(rig.channels[0]->size(), 0u);
    EXPECT_TRUE(rig.server.frames_of(0, "desktop.result").empty());
}
