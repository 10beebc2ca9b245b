#pragma once
// How the server's command-line actions (run_shell, run_claude_code) run
// their shell: left running when its time runs out, its output read to the
// end, each stream's start and end kept.
#include "core/action_context.h"
#include "core/result.h"
#include "processes/tool_run.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace skill_executor {

// The failure texts of one action: "<spawn_failed><system text>",
// "<timed_out_prefix><timeout>s", "<failed><why the end was not seen>".
struct ServerRunTexts {
    std::string spawn_failed;
    std::string timed_out_prefix;
    std::string failed;
};

// Runs `sh` with `args` (and `env` added to its environment) for at most
// `timeout_s` seconds of waiting. The output it keeps counts against
// `held` as it is kept (a stream the budget gives no more room keeps less,
// and its text says how much was left out). The run that ended (with an
// exit code, or none when a signal ended it), or the action's failure text.
// Not a run_tool: the server's command may leave helpers that keep its
// output going and must not be killed with it, its kept output is the
// user's answer and counts in the actions' budget, and its start runs on
// the actions' own pool.
QCoro::Task<Result<ToolRun>> run_for_server(std::vector<std::string> args, std::optional<ToolEnv> env,
                                            uint64_t timeout_s, ServerRunTexts texts,
                                            std::shared_ptr<BudgetShare> held);

// A run's two outputs as the answer's texts (lossy_utf8, a gap noted), made
// with room held for them beside the kept bytes, which go once they are
// made; `held` then holds the two texts.
struct ServerRunOutput {
    std::string out;
    std::string err;
};
QCoro::Task<ServerRunOutput> server_run_output(std::shared_ptr<BudgetShare> held, ToolRun run);

}  // namespace skill_executor
