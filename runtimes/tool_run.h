#pragma once
// Short-lived tool programs (version checks, npm, git, pip, brew, which,
// lsof...): run to completion with standard input on /dev/null, standard
// output and error captured through close-on-exec pipes, and the environment
// laid over the app's own. A bare program name is looked up along the
// child's own PATH (the one in `env` when given), not the app's.
#include <QCoroTask>

#include <map>
#include <optional>
#include <string>
#include <vector>

using ToolEnv = std::map<std::string, std::string>;

struct ToolRun {
    bool started = false;
    std::string error;             // why it did not start: the system's text
    int error_code = 0;            // and its errno
    std::optional<int> exit_code;  // absent when a signal ended it
    std::string out;
    std::string err;

    // Started, ended normally, exit code 0.
    bool ok() const { return started && exit_code == 0; }
    // "No such file or directory (os error 2)": the start failure as
    // command results show it.
    std::string start_error() const;
    std::string out_text() const;     // lossy_utf8(out)
    std::string err_text() const;     // lossy_utf8(err)
    std::string out_trimmed() const;  // out_text() without surrounding white space
};

// The app's environment with PATH = `search_path` (for `env` below).
ToolEnv search_path_env(const std::string &search_path);

// Blocking: off the runtime thread only (run_tool_async is the way from a
// command body). The run ends when the program ends; output written after
// that by programs it left behind is not waited for.
ToolRun run_tool(const std::string &program, const std::vector<std::string> &args,
                 const std::optional<ToolEnv> &env = std::nullopt);

// run_tool() on Qt's thread pool, awaited. Build the task in its own
// statement and then `co_await std::move(task)` (g++ 12 and co_await
// temporaries: see docs/ARCHITECTURE.md).
QCoro::Task<ToolRun> run_tool_async(std::string program, std::vector<std::string> args,
                                    std::optional<ToolEnv> env = std::nullopt);
