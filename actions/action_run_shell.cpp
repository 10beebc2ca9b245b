// run_shell: runs the server's command line with `sh -c` and answers its
// exit code and output (each stream's start and end when it is very long).
#include "core/log.h"
#include "core/nul_check.h"
#include "actions/action_args.h"
#include "actions/actions.h"
#include "actions/server_run.h"

#include <QString>

namespace skill_executor {

QCoro::Task<Result<json>> run_shell(json args, ActionContext context) {
    const auto command_arg = action_text(args, "command");
    if (!command_arg) co_return Failure{missing_argument("command")};
    if (auto bad = nul_refusal("command", *command_arg))
        co_return Failure{"Failed to spawn command: " + *bad};
    const std::string command = QString::fromStdString(*command_arg).trimmed().toStdString();
    const uint64_t timeout = action_count(args, "timeout", 30);

    log_line("[SkillExecutor] run_shell: " + command);

    const ServerRunTexts texts{"Failed to spawn command: ", "Command timed out after ", "Command failed: "};
    // The output it keeps counts against the actions' budget as it comes.
    const std::shared_ptr<BudgetShare> held = action_share(context);
    auto running = run_for_server({"-c", command}, std::nullopt, timeout, texts, held);
    Result<ToolRun> ran = co_await std::move(running);
    if (!ran) co_return Failure{std::move(ran).error()};
    const int exit_code = ran->exit_code().value_or(-1);  // -1: ended by a signal
    auto texts_made = server_run_output(held, std::move(*ran));
    ServerRunOutput output = co_await std::move(texts_made);
    json result = json::object();
    result["exitCode"] = exit_code;
    result["stdout"] = std::move(output.out);
    result["stderr"] = std::move(output.err);
    co_return std::move(result);
}

}  // namespace skill_executor
