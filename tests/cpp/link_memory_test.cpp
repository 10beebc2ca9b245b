// What a large file over the link costs the host: kestrum-cmd --serve takes
// a 100 MB write_file and answers a 100 MB read_file; its peak resident
// memory for each stays within a few times the frame.
#include "support/coro_test.h"
#include "support/fake_link_server.h"
#include "support/serve_host.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// A line of /proc/PID/status in kB ("VmHWM", "VmRSS").
long status_kb(qint64 pid, const std::string &key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Starts a fresh peak: from now VmHWM counts from the current resident size.
void reset_peak(qint64 pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

json result_of(FakeLinkServer &s, const std::string &id) {
    for (const auto &r : s.frames_of(0, "desktop.result"))
        if (r["payload"]["commandId"] == id) return r["payload"];
    return nullptr;
}

// Ordinary text: quotes, tabs, new lines and letters beyond ASCII.
std::string text_of(size_t bytes) {
    const std::string line = "\"Quoted\"\tcolumns\tand plain words, caf\xc3\xa9 na\xc3\xafve \xc3\xa5ngstr\xc3\xb6m 0123456789\n";
    std::string out;
    out.reserve(bytes);
    while (out.size() + line.size() <= bytes) out += line;
    out.append(bytes - out.size(), 'x');
    return out;
}

}  // namespace

TEST(LinkMemory, AHundredMegabyteFileEachWayCostsAFewTimesItsFrame) {
    FakeLinkServer server;
    ServeHost host;
    ASSERT_TRUE(host.start());
    host.request(1, "connect_server",
                 {{"url", server.url().toStdString()}, {"mode", "chat"}, {"onEvent", {{"$channel", true}}}});
    ASSERT_TRUE(host.wait_for(1));
    ASSERT_TRUE(spin_until([&]() { return !server.frames_of(0, "desktop.register").empty(); }));
    const qint64 pid = host.p.processId();

    QTemporaryDir dir;
    const std::string path = dir.filePath("big.txt").toStdString();
    const size_t size = 100u << 20;
    std::string content = text_of(size);
    const size_t frame_bytes = json(content).dump().size();

    // write_file: the frame comes in.
    const long before_write = status_kb(pid, "VmRSS");
    reset_peak(pid);
    server.send_json(0, {{"type", "desktop.command"},
                         {"payload", {{"commandId", "w"}, {"command", "write_file"}, {"args", {{"path", path}, {"content", content}}}}}});
    content.clear();
    content.shrink_to_fit();
    ASSERT_TRUE(spin_until([&]() { host.pump(); return !result_of(server, "w").is_null(); }, std::chrono::seconds(60)));
    const long write_peak = status_kb(pid, "VmHWM") - before_write;
    ASSERT_EQ(result_of(server, "w")["success"], true) << result_of(server, "w").dump();
    EXPECT_EQ(QFile(QString::fromStdString(path)).size(), qint64(size));

    // read_file: the frame goes out.
    const long before_read = status_kb(pid, "VmRSS");
    reset_peak(pid);
    server.send_json(0, {{"type", "desktop.command"},
                         {"payload", {{"commandId", "r"}, {"command", "read_file"}, {"args", {{"path", path}}}}}});
    ASSERT_TRUE(spin_until([&]() { host.pump(); return !result_of(server, "r").is_null(); }, std::chrono::seconds(60)));
    const long read_peak = status_kb(pid, "VmHWM") - before_read;
    const json r = result_of(server, "r");
    ASSERT_EQ(r["success"], true);
    EXPECT_EQ(r["data"]["content"].get_ref<const std::string &>().size(), size);

    const double frame_kb = double(frame_bytes) / 1024;
    std::printf("frame %.0f MiB: write_file peak +%.0f MiB (%.2fx), read_file peak +%.0f MiB (%.2fx)\n",
                frame_kb / 1024, write_peak / 1024.0, write_peak / frame_kb, read_peak / 1024.0, read_peak / frame_kb);
    // In: the WebSocket library holds a message received as one frame
    // three times over (its socket buffer, the frame, its UTF-16 text)
    // before handing it on; the UTF-8 text then takes its place. Out: the
    // value and its text, written from where it lies.
    EXPECT_LT(write_peak, 4.5 * frame_kb);
    EXPECT_LT(read_peak, 2.5 * frame_kb);
}
