#include "actions/server_run.h"

#include "core/runtime_thread.h"
#include "core/utf8.h"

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
                                            uint64_t timeout_s, ServerRunTexts texts,
                                            std::shared_ptr<BudgetShare> held) {
    ProgramRun how{seconds_deadline(timeout_s), ProgramRun::AtDeadline::LeaveRunning, true};
    how.kept_budget = std::move(held);
    how.start_pool = action_pool();
    auto running = run_program_async("sh", std::move(args), std::move(env), how);
    ToolRun r = co_await std::move(running);
    if (const auto *not_started = std::get_if<ToolRun::NotStarted>(&r.outcome))
        co_return Failure{texts.spawn_failed + not_started->error};
    if (r.timed_out()) co_return Failure{texts.timed_out_prefix + std::to_string(timeout_s) + "s"};
    if (const auto *unwatched = std::get_if<ToolRun::Unwatched>(&r.outcome))
        co_return Failure{texts.failed + unwatched->failure};
    co_return std::move(r);
}

QCoro::Task<ServerRunOutput> server_run_output(std::shared_ptr<BudgetShare> held, ToolRun run) {
    // The texts are made beside the bytes: as large as they are, or up to
    // three times that where a sequence that is not UTF-8 becomes U+FFFD;
    // a gap adds its note.
    constexpr std::size_t kNotes = 2 * 64;
    const auto room = [](const std::string &bytes) { return is_valid_utf8(bytes) ? bytes.size() : 3 * bytes.size(); };
    co_await held->hold(held->bytes() + room(run.out) + room(run.err) + kNotes);
    ServerRunOutput output;
    output.out = kept_output_text(run.out, run.out_gap, lossy_utf8);
    output.err = kept_output_text(run.err, run.err_gap, lossy_utf8);
    run = ToolRun{};
    held->shrink_to(output.out.size() + output.err.size());
    co_return output;
}

}  // namespace skill_executor
