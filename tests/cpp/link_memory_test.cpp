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
#include <map>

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

// Forty reads of a 100 MiB file at once while the server stops reading, then
// reads again: the host holds what the actions' byte budget allows (set
// small here through KESTRUM_ACTION_BUDGET_BYTES), the reads wait their
// turn, and every answer arrives whole and exact.
TEST(LinkMemory, FortyLargeReadsAtOnceStayNearTheBudget) {
    const size_t budget = size_t(256) << 20;
    const size_t size = size_t(100) << 20;
    const int reads = 40;
    // Room beyond the budget for what is not counted: the socket's few
    // megabytes ahead, the reader's pieces, the allocator's slack.
    const long margin_kb = 64 * 1024;

    QTemporaryDir dir;
    const std::string path = dir.filePath("big.txt").toStdString();
    std::string expected;  // the content as the answer writes it, quoted and escaped
    {
        const std::string content = text_of(size);
        std::ofstream(path, std::ios::binary) << content;
        expected = json(content).dump();
    }
    const std::string before_content = "\",\"data\":{\"content\":";
    const std::string after_content =
        ",\"path\":" + json(path).dump() + ",\"size\":" + std::to_string(size) + "},\"success\":true},\"timestamp\":";

    // Each answer is checked as it arrives and not kept.
    FakeLinkServer server;
    std::map<std::string, bool> exact;
    server.take_text = [&](size_t, const std::string &text) {
        const std::string lead = "\"payload\":{\"commandId\":\"";
        const size_t at = text.find(lead);
        if (at == std::string::npos || at > 100 || text.find("\"type\":\"desktop.result\"}", text.size() - 30) == std::string::npos)
            return false;
        const size_t id_at = at + lead.size();
        const size_t id_end = text.find('"', id_at);
        const std::string id = text.substr(id_at, id_end - id_at);
        const size_t content_at = id_end + before_content.size();
        const bool ok = text.compare(id_end, before_content.size(), before_content) == 0 &&
                        text.compare(content_at, expected.size(), expected) == 0 &&
                        text.compare(content_at + expected.size(), after_content.size(), after_content) == 0;
        exact[id] = ok;
        return ok || text.size() > (1u << 20);
    };

    ServeHost host;
    ASSERT_TRUE(host.start({{"KESTRUM_ACTION_BUDGET_BYTES", QString::number(budget)}}));
    host.request(1, "connect_server",
                 {{"url", server.url().toStdString()}, {"mode", "chat"}, {"onEvent", {{"$channel", true}}}});
    ASSERT_TRUE(host.wait_for(1));
    ASSERT_TRUE(spin_until([&]() { return !server.frames_of(0, "desktop.register").empty(); }));
    const qint64 pid = host.p.processId();
    const long before = status_kb(pid, "VmRSS");
    reset_peak(pid);

    server.stop_reading(0);
    for (int i = 0; i < reads; ++i)
        server.send_json(0, {{"type", "desktop.command"},
                             {"payload", {{"commandId", "r" + std::to_string(i)}, {"command", "read_file"}, {"args", {{"path", path}}}}}});
    // Every action has started (each logs its read) while the server takes nothing.
    QByteArray log;
    ASSERT_TRUE(spin_until([&]() {
        log += host.p.readAllStandardError();
        return log.count("[SkillExecutor] read_file: ") == reads;
    }, std::chrono::seconds(30)));
    spin_until([]() { return false; }, std::chrono::seconds(3));
    const long stalled_peak = status_kb(pid, "VmHWM") - before;

    server.resume_reading(0);
    ASSERT_TRUE(spin_until([&]() { host.pump(); return exact.size() == size_t(reads); }, std::chrono::seconds(300)))
        << exact.size() << " answers";
    const long peak = status_kb(pid, "VmHWM") - before;
    for (const auto &[id, ok] : exact) EXPECT_TRUE(ok) << id;
    for (const json &r : server.frames_of(0, "desktop.result")) ADD_FAILURE() << r.dump().substr(0, 300);
    std::printf("budget %zu MiB: peak +%ld MiB while the server did not read, +%ld MiB in all (%d reads of %zu MiB)\n",
                budget >> 20, stalled_peak / 1024, peak / 1024, reads, size >> 20);
    EXPECT_LT(stalled_peak, long(budget / 1024) + margin_kb);
    EXPECT_LT(peak, long(budget / 1024) + margin_kb);
}

// Sixteen shells that each print 40 MB at once, with a 64 MiB budget: what
// they keep of their output counts against the budget, so the host stays
// within it (and a fixed margin), and each answer says how much it left out.
TEST(LinkMemory, LoudShellsKeepWhatTheBudgetAllows) {
    const size_t budget = size_t(64) << 20;
    const int shells = 16;
    const uint64_t printed = 40'000'000;
    const long margin_kb = 64 * 1024;

    // Each answer is checked as it arrives and not kept: what was kept and
    // the note of what was left out add up to all it printed.
    FakeLinkServer server;
    std::map<std::string, std::string> verdict;
    server.take_text = [&](size_t, const std::string &text) {
        if (text.find("\"type\":\"desktop.result\"") == std::string::npos) return false;
        const json frame = json::parse(text);
        const json &p = frame["payload"];
        std::string why;
        if (p["success"] != true) {
            why = p.dump().substr(0, 300);
        } else {
            const std::string &out = p["data"]["stdout"].get_ref<const std::string &>();
            const std::string lead = "\n[... ", tail = " bytes of output left out ...]\n";
            const size_t at = out.find(lead);
            const size_t end = at == std::string::npos ? at : out.find(tail, at);
            if (end == std::string::npos) {
                why = "no note of what was left out";
            } else {
                const uint64_t left_out = std::stoull(out.substr(at + lead.size(), end - at - lead.size()));
                const size_t note = end + tail.size() - at;
                if (out.size() - note + left_out != printed) why = "kept and left out do not add up";
                else if (out.find_first_not_of('x') != at || out.find_first_not_of('x', at + note) != std::string::npos)
                    why = "the kept text is not the output";
            }
        }
        verdict[p["commandId"].get<std::string>()] = why;
        return true;
    };

    ServeHost host;
    ASSERT_TRUE(host.start({{"KESTRUM_ACTION_BUDGET_BYTES", QString::number(budget)}}));
    host.request(1, "connect_server",
                 {{"url", server.url().toStdString()}, {"mode", "chat"}, {"onEvent", {{"$channel", true}}}});
    ASSERT_TRUE(host.wait_for(1));
    ASSERT_TRUE(spin_until([&]() { return !server.frames_of(0, "desktop.register").empty(); }));
    const qint64 pid = host.p.processId();
    const long before = status_kb(pid, "VmRSS");
    reset_peak(pid);

    const std::string command = "head -c " + std::to_string(printed) + " /dev/zero | tr '\\0' x";
    for (int i = 0; i < shells; ++i)
        server.send_json(0, {{"type", "desktop.command"},
                             {"payload", {{"commandId", "s" + std::to_string(i)}, {"command", "run_shell"},
                                          {"args", {{"command", command}, {"timeout", 120}}}}}});
    ASSERT_TRUE(spin_until([&]() { host.pump(); return verdict.size() == size_t(shells); }, std::chrono::seconds(240)))
        << verdict.size() << " answers; host state " << int(host.p.state()) << " exit " << host.p.exitCode() << " "
        << int(host.p.exitStatus()) << " " << host.p.readAllStandardError().right(2000).toStdString();
    const long peak = status_kb(pid, "VmHWM") - before;
    for (const auto &[id, why] : verdict) EXPECT_EQ(why, "") << id;
    std::printf("budget %zu MiB: peak +%ld MiB for %d shells printing %llu MB each at once\n", budget >> 20,
                peak / 1024, shells, (unsigned long long)(printed / 1000000));
    EXPECT_LT(peak, long(budget / 1024) + margin_kb);
}
