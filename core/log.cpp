/*
 * Serialises log lines under one mutex: each line and its newline are written and flushed to
 * stdout or stderr, then handed to every registered tap while the lock is still held, so taps see
 * lines in the order they were written.
 */
#include "core/log.h"

#include <QString>
#include <QUrl>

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
    // Taps run under g_log_mutex, so a tap that logs, or adds or removes a tap, would lock it
    // again.
    for (LogTap *tap : g_taps) tap->line(line);
}

std::string loggable_address(std::string_view address) {
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    if (url.isValid())
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString();
    const auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return "(unreadable address)";
    return std::string(address.substr(0, scheme_end)) + "://(unreadable address)";
}
