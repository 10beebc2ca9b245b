#include "app/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_log_mutex;
std::atomic<bool> g_stderr{false};
}

void log_to_stderr(bool enabled) { g_stderr = enabled; }

void log_line(std::string_view line) {
    std::lock_guard lock(g_log_mutex);
    FILE *out = g_stderr ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}
