#pragma once
#include <string>
#include <string_view>

// Plain log lines: the caller passes the whole line including its bracketed
// tag, e.g. log_line("[WsClient] Connected"). Lines from several threads are
// never interleaved. The app writes to stdout; the headless command host
// switches the sink to stderr so stdout stays machine-readable.
void log_line(std::string_view line);
void log_to_stderr(bool enabled);

// A second reader of every line (tests watch the log through one). `line` is
// called on the logging thread, one line at a time, without the newline.
class LogTap {
public:
    virtual ~LogTap() = default;
    virtual void line(std::string_view line) = 0;
};
void add_log_tap(LogTap *tap);
void remove_log_tap(LogTap *tap);

// An address as it may be logged: without user info, query and fragment,
// which may carry credentials. An address that cannot be read is shown only
// by its scheme. Every logged address goes through this.
std::string loggable_address(std::string_view address);

// Tag of the command layer's own lines.
inline constexpr std::string_view CMD_TAG = "[Cmd] ";
