#pragma once
// How the server's command-line actions (run_shell, run_claude_code) run
// their shell: left running when its time runs out, its output read to the
// end, each stream's start and end kept.
#include "core/result.h"
#include "processes/tool_run.h"

#include <QCoroTask>

#include <cstdint>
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
// `timeout_s` seconds of waiting. The run that ended (with an exit code, or
// none when a signal ended it), or the action's failure text.
QCoro::Task<Result<ToolRun>> run_for_server(std::vector<std::string> args, std::optional<ToolEnv> env,
                                            uint64_t timeout_s, ServerRunTexts texts);

}  // namespace skill_executor
