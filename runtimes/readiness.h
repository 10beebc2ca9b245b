#pragma once
// How long a runtime start waits for the runtime to answer: a number of
// attempts, each a pause followed by a probe with its own time limit.
// Tests shorten these; the commands use the defaults below.
#include <chrono>

struct ReadinessPolicy {
    int attempts;
    std::chrono::milliseconds pause;
    std::chrono::milliseconds probe_timeout;
    // After the first good answer: how long the runtime must keep running
    // and holding its port before the start counts (a runtime may answer
    // once and then give up on its configuration).
    std::chrono::milliseconds settle{0};

    // The gateway: 30 attempts, 1 s apart, 2 s per probe, 2 s to settle.
    static ReadinessPolicy openclaw() {
        return {30, std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(2)};
    }
    // CoPaw: 60 attempts, 1 s apart, 2 s per probe.
    static ReadinessPolicy copaw() { return {60, std::chrono::seconds(1), std::chrono::seconds(2)}; }
};

#include <string>
#include <vector>

// The last `n` captured lines joined by line feeds, or "(no logs captured)".
inline std::string log_tail_text(const std::vector<std::string> &lines, std::size_t n = 20) {
    if (lines.empty()) return "(no logs captured)";
    std::string out;
    for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
        if (!out.empty()) out += '\n';
        out += lines[i];
    }
    return out;
}
