/*
 * Words time limits for the app's texts, sizes the actions' byte budget from physical memory, and
 * builds Limits from the standard figures with three environment overrides, each checked on its
 * own.
 */
#include "core/limits.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

std::string duration_text(std::chrono::milliseconds limit) {
    // 1500 ms stays "1500 ms"; 2000 ms becomes "2 seconds".
    if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " ms";
    const auto s = limit.count() / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

std::size_t standard_action_budget_bytes() {
    std::size_t budget = std::size_t(512) << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    // With 1 GiB of memory the budget is 256 MiB; with 8 GiB the quarter is 2 GiB, so 512 MiB
    // stays, as it does when sysconf fails.
    if (pages > 0 && page > 0) budget = std::min(budget, std::size_t(pages) * std::size_t(page) / 4);
    return budget;
}

Limits Limits::from_environment() {
    Limits limits;
    if (const char *set = std::getenv("KESTRUM_ACTION_BUDGET_BYTES"); set && *set) {
        char *end = nullptr;
        const unsigned long long v = std::strtoull(set, &end, 10);
        // Trailing text or zero keeps the standard figure; a leading minus is refused apart
        // because strtoull would wrap it into a huge value.
        if (end && *end == '\0' && v > 0 && set[0] != '-') limits.action_budget = std::size_t(v);
    }
    // Lets tests see a slow keyring give up without waiting the full time.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("KESTRUM_SECRET_TIMEOUT_MS", &ok);
    if (ok && ms > 0) limits.secrets.timeout = std::chrono::milliseconds(ms);
    // Lets tests ask a refusing keyring again at once.
    const int retry = qEnvironmentVariableIntValue("KESTRUM_SECRET_RETRY_MS", &ok);
    if (ok && retry >= 0) limits.secrets.retry_after_refusal = std::chrono::milliseconds(retry);
    return limits;
}
