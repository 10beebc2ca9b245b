#include "actions/server_run.h"

#include <chrono>
#include <variant>

namespace skill_executor {

namespace {

// Seconds to a child deadline, saturating far beyond any real wait.
std::chrono::milliseconds seconds_deadline(uint64_t seconds) {
    constexpr uint64_t cap = 100ull * 365 * 24 * 3600;  // a century
    return std::chrono::milliseconds((seconds > cap ? cap : seconds) * 1000);
}

}  // namespace

QCoro::Task<Result<ToolRun>> run_for_server(std::vector<std::string> args, std::optional<ToolEnv> env,
                                            uint64_t timeout_s, ServerRunTexts texts) {
    const ProgramRun how{seconds_deadline(timeout_s), ProgramRun::AtDeadline::LeaveRunning, true};
    auto running = run_program_async("sh", std::move(args), std::move(env), how);
    ToolRun r = co_await std::move(running);
    if (const auto *not_started = std::get_if<ToolRun::NotStarted>(&r.outcome))
        co_return Failure{texts.spawn_failed + not_started->error};
    if (r.timed_out()) co_return Failure{texts.timed_out_prefix + std::to_string(timeout_s) + "s"};
    if (const auto *unwatched = std::get_if<ToolRun::Unwatched>(&r.outcome))
        co_return Failure{texts.failed + unwatched->failure};
    co_return std::move(r);
}

}  // namespace skill_executor
