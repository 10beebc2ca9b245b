// Actions that block do not hold up the app's own work: writes into a FIFO
// whose reader takes nothing each wait out their stall limit, while the
// secrets, a page command that works with files and the link still answer
// at once.
#include "support/coro_test.h"
#include "support/fake_link_server.h"
#include "support/serve_host.h"

#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(BlockedActions, StalledWritesLeaveSecretsPageCommandsAndTheLinkFree) {
    FakeLinkServer server;
    ServeHost host;
    ASSERT_TRUE(host.start({{"KESTRUM_SECRET_STORE", "file"}}));
    host.request(1, "connect_server",
                 {{"url", server.url().toStdString()}, {"mode", "chat"}, {"onEvent", {{"$channel", true}}}});
    ASSERT_TRUE(host.wait_for(1));
    ASSERT_TRUE(spin_until([&]() { return !server.frames_of(0, "desktop.register").empty(); }));

    const std::string fifo = host.home.filePath("stalled").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that is there and takes nothing.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    // More writes than Qt's shared pool has threads, and at least twenty.
    const int writes = std::max(20, QThread::idealThreadCount() + 4);
    const std::string content(1 << 20, 'w');
    for (int i = 0; i < writes; ++i)
        server.send_json(0, {{"type", "desktop.command"},
                             {"payload", {{"commandId", "w" + std::to_string(i)}, {"command", "write_file"},
                                          {"args", {{"path", fifo}, {"content", content}}}}}});
    QByteArray log;
    ASSERT_TRUE(spin_until([&]() {
        log += host.p.readAllStandardError();
        return log.count("[SkillExecutor] write_file: ") == writes;
    }, std::chrono::seconds(30)));
    spin_until([]() { return false; }, std::chrono::milliseconds(500));

    // Every write is stalled (each waits out 30 s); meanwhile the app answers.
    host.request(2, "secret_write", {{"name", "authToken"}, {"value", "kept-aside"}});
    host.request(3, "secret_read", {{"name", "authToken"}});
    host.request(4, "check_local_openclaw_installed", {{"userId", "u1"}});
    host.request(5, "get_connection_status", json::object());
    for (int id = 2; id <= 5; ++id) ASSERT_TRUE(host.wait_for(id, std::chrono::seconds(10))) << id;
    EXPECT_TRUE(server.frames_of(0, "desktop.result").empty()) << "the writes were to be still stalled";
    EXPECT_TRUE(host.answer(2).contains("ok")) << host.answer(2).dump();
    EXPECT_EQ(host.answer(3)["ok"], "kept-aside") << host.answer(3).dump();
    EXPECT_TRUE(host.answer(4).contains("ok")) << host.answer(4).dump();
    EXPECT_EQ(host.answer(5)["ok"], true) << host.answer(5).dump();

    // The reader goes: every write ends, each answered.
    ::close(reader);
    ASSERT_TRUE(spin_until([&]() { host.pump(); return server.frames_of(0, "desktop.result").size() == size_t(writes); },
                           std::chrono::seconds(60)));
    for (const json &r : server.frames_of(0, "desktop.result")) EXPECT_EQ(r["payload"]["success"], false) << r.dump();
}

// Small commands (each under the size that always waits) are counted at
// once while the budget has room; once it is spent they wait their turn, so
// forty of them into a stalled FIFO start only as far as the budget goes,
// and all are answered once the FIFO's reader goes.
TEST(BlockedActions, SmallCommandsWaitOnceTheBudgetIsSpent) {
    FakeLinkServer server;
    ServeHost host;
    const std::size_t budget = 4u << 20;
    ASSERT_TRUE(host.start({{"KESTRUM_ACTION_BUDGET_BYTES", QString::number(budget)}}));
    host.request(1, "connect_server",
                 {{"url", server.url().toStdString()}, {"mode", "chat"}, {"onEvent", {{"$channel", true}}}});
    ASSERT_TRUE(host.wait_for(1));
    ASSERT_TRUE(spin_until([&]() { return !server.frames_of(0, "desktop.register").empty(); }));

    const std::string fifo = host.home.filePath("stalled").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    const int writes = 40;
    const std::size_t each = 900u << 10;
    const std::string content(each, 'w');
    for (int i = 0; i < writes; ++i)
        server.send_json(0, {{"type", "desktop.command"},
                             {"payload", {{"commandId", "s" + std::to_string(i)}, {"command", "write_file"},
                                          {"args", {{"path", fifo}, {"content", content}}}}}});
    QByteArray log;
    const auto started = [&]() {
        log += host.p.readAllStandardError();
        return int(log.count("[SkillExecutor] write_file: "));
    };
    ASSERT_TRUE(spin_until([&]() { return started() > 0; }, std::chrono::seconds(30)));
    spin_until([]() { return false; }, std::chrono::seconds(2));
    // What fits in the budget, and one more that was counted while it still had room.
    EXPECT_LE(started(), int(budget / each) + 2) << "small commands went past a spent budget";

    ::close(reader);
    ASSERT_TRUE(spin_until([&]() { host.pump(); return server.frames_of(0, "desktop.result").size() == size_t(writes); },
                           std::chrono::seconds(120)));
}
