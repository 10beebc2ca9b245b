// run_shell: runs the server's command line with `sh -c` and answers its
// exit code and output (each stream's start and end when it is very long).
#include "core/log.h"
#include "core/nul_check.h"
#include "actions/action_args.h"
#include "actions/actions.h"
#include "runtimes/tool_run.h"

#include <QString>

namespace skill_executor {

QCoro::Task<Result<json>> run_shell(json args) {
    const auto command_arg = action_text(args, "command");
    if (!command_arg) co_return Failure{missing_argument("command")};
    if (auto bad = nul_refusal("command", *command_arg))
        co_return Failure{"Failed to spawn command: " + *bad};
    const std::string command = QString::fromStdString(*command_arg).trimmed().toStdString();
    const uint64_t timeout = action_count(args, "timeout", 30);

    log_line("[SkillExecutor] run_shell: " + command);

    // Left running when its time runs out; its output is read to the end.
    const ProgramRun how{seconds_deadline(timeout), ProgramRun::AtDeadline::LeaveRunning, true};
    auto running = run_program_async("sh", {"-c", command}, std::nullopt, how);
    const ToolRun r = co_await std::move(running);
    if (const auto *not_started = std::get_if<ToolRun::NotStarted>(&r.outcome))
        co_return Failure{"Failed to spawn command: " + not_started->error};
    if (r.timed_out()) co_return Failure{"Command timed out after " + std::to_string(timeout) + "s"};
    if (const auto *unwatched = std::get_if<ToolRun::Unwatched>(&r.outcome))
        co_return Failure{"Command failed: " + unwatched->failure};
    json result = json::object();
    result["exitCode"] = r.exit_code().value_or(-1);  // -1: ended by a signal
    result["stdout"] = kept_output_text(r.out, r.out_gap, decode_lossy);
    result["stderr"] = kept_output_text(r.err, r.err_gap, decode_lossy);
    co_return std::move(result);
}

}  // namespace skill_executor
