// run_shell: runs the server's command line with `sh -c` and answers its
// exit code and output (each stream's start and end when it is very long).
#include "core/log.h"
#include "core/nul_check.h"
#include "core/utf8.h"
#include "actions/action_args.h"
#include "actions/actions.h"
#include "actions/server_run.h"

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

    const ServerRunTexts texts{"Failed to spawn command: ", "Command timed out after ", "Command failed: "};
    auto running = run_for_server({"-c", command}, std::nullopt, timeout, texts);
    Result<ToolRun> ran = co_await std::move(running);
    if (!ran) co_return Failure{std::move(ran).error()};
    const ToolRun &r = *ran;
    json result = json::object();
    result["exitCode"] = r.exit_code().value_or(-1);  // -1: ended by a signal
    result["stdout"] = kept_output_text(r.out, r.out_gap, lossy_utf8);
    result["stderr"] = kept_output_text(r.err, r.err_gap, lossy_utf8);
    co_return std::move(result);
}

}  // namespace skill_executor
