// Benchmarks of the process manager:
//  1. a child printing 1,000,000 lines as fast as it can: lines per second
//     captured, and the peak memory of this process (the log keeps at most
//     1000 lines), against the same child writing to /dev/null;
//  2. spawn-and-kill of 200 children: median and p99 per child.
// Build and run: bash bench/run-process-manager-bench.sh
#include "processes/process_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

long status_kib(const char *key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs `script` under the manager until its last line has been captured.
double captured_run(ProcessManager &pm, const std::string &script, const std::string &last_line) {
    auto t0 = Clock::now();
    if (!pm.spawn_with_env("bench", "/bin/sh", {"-c", script}).ok()) return -1;
    while (true) {
        auto tail = pm.get_logs("bench", 1).value();
        if (!tail.empty() && tail.back() == last_line) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double s = seconds_since(t0);
    while (pm.is_running("bench")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pm.kill("bench");
    return s;
}

double devnull_run(const std::string &script) {
    ProcessManager pm;
    auto t0 = Clock::now();
    if (!pm.spawn_with_env("null", "/bin/sh", {"-c", script + " >/dev/null"}).ok()) return -1;
    while (pm.is_running("null")) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return seconds_since(t0);
}

}  // namespace

int main() {
    constexpr int kLines = 1000000;
    struct Load {
        const char *label;
        std::string script;
        std::string last;
    };
    const std::vector<Load> loads = {
        {"short lines (seq)", "seq 1 " + std::to_string(kLines), "[stdout] " + std::to_string(kLines)},
        {"100-byte lines", "yes " + std::string(99, 'x') + " | head -n " + std::to_string(kLines) + "; echo end",
         "[stdout] end"},
    };
    std::printf("== 1,000,000 lines\n");
    const long rss_before = status_kib("VmRSS:");
    for (const auto &load : loads) {
        ProcessManager pm;
        double captured = captured_run(pm, load.script, load.last);
        double baseline = devnull_run(load.script);
        std::printf("%-18s captured: %.3f s (%.0f lines/s)   to /dev/null: %.3f s (%.0f lines/s)\n", load.label,
                    captured, kLines / captured, baseline, kLines / baseline);
    }
    std::printf("peak RSS of the manager's process: %ld KiB (before the runs: %ld KiB)\n", status_kib("VmHWM:"),
                rss_before);

    std::printf("== spawn-and-kill of 200 children\n");
    ProcessManager pm;
    std::vector<double> per_child;
    for (int i = 0; i < 200; ++i) {
        auto t0 = Clock::now();
        (void)pm.spawn_with_env("child", "sleep", {"100"});
        pm.kill("child");
        per_child.push_back(seconds_since(t0) * 1000.0);
    }
    std::sort(per_child.begin(), per_child.end());
    std::printf("median %.3f ms   p99 %.3f ms   max %.3f ms\n", per_child[per_child.size() / 2],
                per_child[static_cast<std::size_t>(per_child.size() * 0.99)], per_child.back());
    return 0;
}
