// run_claude_code: runs the Claude Code agent on a prompt in a project
// folder through a login shell, so the user's profile sets up its PATH
// (the app's own search path is kept after it).
// Neither the prompt nor the folder is ever part of the shell line: both
// travel in the environment and are quoted where the line uses them.
#include "core/app_paths.h"
#include "core/log.h"
#include "core/nul_check.h"
#include "core/utf8.h"
#include "actions/action_args.h"
#include "actions/actions.h"
#include "actions/server_run.h"

#include <QDir>

#include <cstdlib>
#include <pwd.h>

namespace skill_executor {

namespace {

constexpr size_t OUTPUT_LIMIT = 8000;

// "~" and "~/..." name the home folder, "~user[/...]" that user's home, as a
// shell would expand them; every other path is kept as it is.
std::string expand_tilde(const std::string &path) {
    if (path.empty() || path[0] != '~') return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::string home;
    if (user.empty()) {
        home = home_dir().value_or(QDir::homePath()).toStdString();
    } else {
        struct passwd pw, *found = nullptr;
        char buf[4096];
        if (::getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found) return path;
        home = found->pw_dir;
    }
    return home + rest;
}

// Cuts after at most `limit` bytes, never inside a multi-byte character;
// `total` is the size of the whole output.
std::string cut_output(const std::string &text, uint64_t total) {
    if (text.size() <= OUTPUT_LIMIT) return text;
    return text.substr(0, utf8_cut(text, OUTPUT_LIMIT)) + "...\n\n[Output truncated, total " + std::to_string(total) + " chars]";
}

}  // namespace

QCoro::Task<Result<json>> run_claude_code(json args, ActionContext context) {
    const auto prompt = action_text(args, "prompt");
    if (!prompt) co_return Failure{"Missing 'prompt'"};
    const std::string project_path = action_text(args, "project_path").value_or("~");
    if (auto bad = nul_refusal("prompt", *prompt)) co_return Failure{"Failed to spawn claude: " + *bad};
    if (auto bad = nul_refusal("path", project_path))
        co_return Failure{"Failed to spawn claude: " + *bad};
    const uint64_t max_turns = action_count(args, "max_turns", 25);
    const uint64_t timeout = action_count(args, "timeout", 300);

    log_line("[SkillExecutor] run_claude_code: project=" + project_path +
             ", max_turns=" + std::to_string(max_turns) + ", timeout=" + std::to_string(timeout) + "s");

    // The login profile may set PATH anew (/etc/profile does): the app's own
    // search path follows it, so a `claude` either of them finds runs, the
    // profile's first.
    std::string line;
    ToolEnv env{{"CLAUDE_PROMPT", *prompt}, {"KESTRUM_PROJECT_PATH", expand_tilde(project_path)}};
    if (const char *own = std::getenv("PATH"); own && *own) {
        line = "PATH=\"${PATH:+$PATH:}$KESTRUM_APP_PATH\"; export PATH; ";
        env["KESTRUM_APP_PATH"] = own;
    }
    line += "cd \"$KESTRUM_PROJECT_PATH\" && claude -p \"$CLAUDE_PROMPT\" "
            "--output-format text --max-turns " + std::to_string(max_turns);
    const ServerRunTexts texts{"Failed to spawn claude: ", "Claude Code timed out after ", "Claude Code failed: "};
    // The output it keeps counts against the actions' budget as it comes.
    const std::shared_ptr<BudgetShare> held = action_share(context);
    auto running = run_for_server({"-l", "-c", line}, env, timeout, texts, held);
    Result<ToolRun> ran = co_await std::move(running);
    if (!ran) co_return Failure{std::move(ran).error()};
    const int exit_code = ran->exit_code().value_or(-1);  // -1: ended by a signal
    // Only its start is shown: a middle left out counts in the total.
    const uint64_t gap = ran->out_gap.bytes;
    const std::size_t kept = ran->out.size();
    auto texts_made = server_run_output(held, std::move(*ran));
    ServerRunOutput output = co_await std::move(texts_made);
    const uint64_t total = gap > 0 ? kept + gap : output.out.size();
    json result = json::object();
    result["exitCode"] = exit_code;
    result["output"] = cut_output(output.out, total);
    result["stderr"] = std::move(output.err);
    co_return std::move(result);
}

}  // namespace skill_executor
