#pragma once
// What the runtime starts share: their readiness waits (ReadinessPolicy,
// kept in Limits::runtimes, core/limits.h) and the tail of a child's log.
#include "core/limits.h"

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
