#pragma once
#include <string>
#include <string_view>

// Plain log lines: the caller passes the whole line including its bracketed
// tag, e.g. log_line("[WsClient] Connected"). Lines from several threads are
// never interleaved. The app writes to stdout; the headless command host
// switches the sink to stderr so stdout stays machine-readable.
void log_line(std::string_view line);
void log_to_stderr(bool enabled);

// Tag of the command layer's own lines.
inline constexpr std::string_view CMD_TAG = "[Cmd] ";
