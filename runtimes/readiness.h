#pragma once
// How long a runtime start waits for the runtime to answer: a number of
// attempts, each a pause followed by a probe with its own time limit.
// Tests shorten these; the commands use the defaults below.
#include <chrono>

struct ReadinessPolicy {
    int attempts;
    std::chrono::milliseconds pause;
    std::chrono::milliseconds probe_timeout;

    // The gateway: 30 attempts, 1 s apart, 2 s per probe.
    static ReadinessPolicy openclaw() { return {30, std::chrono::seconds(1), std::chrono::seconds(2)}; }
    // CoPaw: 60 attempts, 1 s apart, 2 s per probe.
    static ReadinessPolicy copaw() { return {60, std::chrono::seconds(1), std::chrono::seconds(2)}; }
};
