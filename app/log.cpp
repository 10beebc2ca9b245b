#include "app/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::mutex g_log_mutex;
std::atomic<bool> g_stderr{false};
std::vector<LogTap *> g_taps;  // guarded by g_log_mutex
}

void log_to_stderr(bool enabled) { g_stderr = enabled; }

void add_log_tap(LogTap *tap) {
    std::lock_guard lock(g_log_mutex);
    g_taps.push_back(tap);
}

void remove_log_tap(LogTap *tap) {
    std::lock_guard lock(g_log_mutex);
    std::erase(g_taps, tap);
}

void log_line(std::string_view line) {
    std::lock_guard lock(g_log_mutex);
    FILE *out = g_stderr ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    for (LogTap *tap : g_taps) tap->line(line);
}
