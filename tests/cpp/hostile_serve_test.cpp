// Hostile request lines on `kestrum-cmd --serve`: no line ends the host;
// a line with a readable id gets an error answer, any other one stderr line,
// and the next normal request is served.
#include "core/json.h"
#include "support/coro_test.h"
#include "support/serve_host.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

std::string deep(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(HostileServeLines, EveryLineIsAnsweredOrReportedAndServingGoesOn) {
    ServeHost host;
    ASSERT_TRUE(host.start());
    struct C {
        std::string name;
        std::string line;
        json id;          // the id the answer carries; null: no stdout answer
        std::string err;  // start of the answer's error text
    };
    const std::vector<C> cases = {
        {"array", "[1,2,3]", nullptr, ""},
        {"number", "42", nullptr, ""},
        {"string", "\"get_connection_status\"", nullptr, ""},
        {"null", "null", nullptr, ""},
        {"true", "true", nullptr, ""},
        {"not JSON", "{\"id\":", nullptr, ""},
        {"100k-deep id", "{\"id\":" + deep(100000) + ",\"cmd\":\"get_connection_status\"}", nullptr, ""},
        {"100k-deep args", "{\"id\":\"deep-args\",\"cmd\":\"frontend_log\",\"args\":" + deep(100000) + "}", nullptr,
         ""},
        {"unclosed deep line", std::string(100000, '{'), nullptr, ""},
        {"huge argument", "{\"id\":\"huge\",\"cmd\":\"launch_agent\",\"args\":{\"name\":\"" +
                              std::string(16 * 1024 * 1024, 'n') + "\"}}",
         "huge", "invalid args"},
        {"command not a string", R"({"id":"c5","cmd":5})", "c5", "Command  not found"},
        {"args an array", R"({"id":"arr","cmd":"stop_agent","args":[1,2]})", "arr", "invalid args"},
        {"args a string", R"({"id":"str","cmd":"launch_agent","args":"x"})", "str", "invalid args"},
        {"id an object", R"({"id":{"a":[1]},"cmd":"nope_nope_nope"})", json{{"a", {1}}}, "Command nope_nope_nope"},
        {"NUL in a program", R"({"id":"nul","cmd":"launch_agent","args":{"name":"n","command":"/bin/true\u0000x","args":[]}})",
         "nul", "Invalid program: contains a NUL character"},
    };
    for (const auto &c : cases) host.send_line(c.line);
    host.send_line(R"({"id":"last","cmd":"get_connection_status"})");

    ASSERT_TRUE(host.wait_for("last", std::chrono::seconds(60)));
    const json last = host.answer("last");
    EXPECT_EQ(last["ok"], false);
    for (const auto &c : cases) {
        if (c.id.is_null()) continue;
        const json a = host.answer(c.id);
        ASSERT_TRUE(a.is_object()) << c.name;
        ASSERT_TRUE(a.contains("err")) << c.name << ": " << a.dump();
        EXPECT_EQ(a["err"].get<std::string>().rfind(c.err, 0), 0u) << c.name << ": " << a.dump();
    }
    EXPECT_EQ(host.p.state(), QProcess::Running);

    // One stderr line for each line without a readable id, nothing more
    // alarming; the host ends normally once its input closes.
    host.p.closeWriteChannel();
    ASSERT_TRUE(host.p.waitForFinished(30000));
    EXPECT_EQ(host.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.p.exitCode(), 0);
    const QString err = QString::fromUtf8(host.p.readAllStandardError());
    EXPECT_EQ(err.count("bad request line"), 9) << err.toStdString();
}

namespace {

// The peak resident memory of process `pid` in MiB ("VmHWM"), 0 when unknown.
double peak_mib_of(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

}  // namespace

// A line longer than the largest request is dropped while it arrives: one
// stderr line, nothing of it held, and the next line is served.
TEST(HostileServeLines, OverlongLineIsDroppedWithoutBeingHeld) {
    ServeHost host;
    ASSERT_TRUE(host.start());
    const std::size_t limit = std::size_t(160) << 20;
    QByteArray piece(16 << 20, 'a');
    host.p.write("{\"id\":\"long\",\"cmd\":\"frontend_log\",\"args\":{\"message\":\"");
    for (std::size_t sent = 0; sent <= limit; sent += std::size_t(piece.size())) {
        host.p.write(piece);
        while (host.p.bytesToWrite() > (32 << 20)) host.p.waitForBytesWritten(1000);
    }
    host.send_line("\"}}");
    host.send_line(R"({"id":"after","cmd":"get_connection_status"})");
    ASSERT_TRUE(host.wait_for("after", std::chrono::seconds(60)));
    EXPECT_TRUE(host.answer("long").is_null());
    // At most the limit was held (twice over while the buffer grew), not
    // the line and its copies.
    EXPECT_LT(peak_mib_of(host.p.processId()), 2 * 160.0 + 40.0);
    host.p.closeWriteChannel();
    ASSERT_TRUE(host.p.waitForFinished(30000));
    EXPECT_EQ(host.p.exitCode(), 0);
    const QString err = QString::fromUtf8(host.p.readAllStandardError());
    EXPECT_EQ(err.count("[Cmd] bad request line: longer than 167772160 bytes"), 1) << err.toStdString();
}

// A writer far ahead of the answers is read no further than a bounded
// amount of waiting lines: every line is still answered, in order.
TEST(HostileServeLines, LinesWaitingToBeHandledAreBounded) {
    ServeHost host;
    ASSERT_TRUE(host.start());
    const std::string pad(100 << 10, 'p');
    const int count = 3000;  // about 300 MiB of requests
    for (int i = 0; i < count; ++i) {
        host.send_line("{\"id\":" + std::to_string(i) + ",\"cmd\":\"nope_nope\",\"args\":{\"pad\":\"" + pad + "\"}}");
        while (host.p.bytesToWrite() > (64 << 20)) host.p.waitForBytesWritten(1000);
    }
    ASSERT_TRUE(host.wait_for(count - 1, std::chrono::seconds(60)));
    EXPECT_TRUE(host.answer(0).contains("err"));
    EXPECT_LT(peak_mib_of(host.p.processId()), 160.0);
}
