#pragma once
// Whole-exchange time limits of the native HTTP calls (connect, send, and
// read the whole answer). Tests shorten them; nothing else writes them.
#include <atomic>
#include <chrono>

struct NetTimeLimits {
    std::atomic<long long> download_ms{60'000};     // download_file
    std::atomic<long long> image_ms{30'000};        // fetch_image_bytes
    std::atomic<long long> send_file_ms{30'000};    // send_file action upload
    std::atomic<long long> mcp_call_ms{30'000};     // call_mcp_tool action
    // A file upload has no whole-exchange limit; one that moves no byte
    // either way for this long (a server that stops reading, or never
    // answers) ends.
    std::atomic<long long> upload_stall_ms{120'000};

    static std::chrono::milliseconds get(const std::atomic<long long> &v) {
        return std::chrono::milliseconds(v.load());
    }
};

NetTimeLimits &net_time_limits();
