#pragma once
// Collects what log_line writes while the object lives. The lines still go
// to standard output, and nothing else written there (a test's failure
// messages) is taken away.
#include "core/log.h"

#include <mutex>
#include <string>

class LogCapture : public LogTap {
public:
    LogCapture() { add_log_tap(this); }
    ~LogCapture() override { restore(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Everything logged so far, one line each, newline-terminated.
    std::string text() {
        std::lock_guard lock(m_);
        return text_;
    }
    bool contains(const std::string &s) { return text().find(s) != std::string::npos; }
    // Stops collecting (what was collected stays readable).
    void restore() {
        if (!active_) return;
        remove_log_tap(this);
        active_ = false;
    }

    void line(std::string_view line) override {
        std::lock_guard lock(m_);
        text_.append(line);
        text_.push_back('\n');
    }

private:
    std::mutex m_;
    std::string text_;
    bool active_ = true;
};
