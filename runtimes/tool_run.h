#pragma once
// Short-lived tool programs (version checks, npm, git, pip, brew, which,
// lsof...): run to completion, or to their deadline, each in a process
// group of its own, with standard input on /dev/null, standard
// output and error captured through close-on-exec pipes, and the environment
// laid over the app's own. A bare program name is looked up along the
// child's own PATH (the one in `env` when given), not the app's.
#include <QCoroTask>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

using ToolEnv = std::map<std::string, std::string>;

// How long a tool may run before it is ended (with every process of its
// group). Tests shorten these; nothing else writes them.
struct ToolTimeLimits {
    std::atomic<long long> probe_ms{15'000};     // version checks, which, lsof, git config
    std::atomic<long long> install_ms{900'000};  // npm, pip, brew installs and upgrades
};
ToolTimeLimits &tool_time_limits();

// Which of the limits above a run gets.
enum class ToolKind { Probe, Install };

struct ToolRun {
    bool started = false;
    bool timed_out = false;        // ended by this side when its time ran out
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
    std::string err_text() const;     // lossy_utf8(err), plus a note when it timed out
    std::string out_trimmed() const;  // out_text() without surrounding white space
};

// The app's environment with PATH = `search_path` (for `env` below).
ToolEnv search_path_env(const std::string &search_path);

// Blocking: off the runtime thread only (run_tool_async is the way from a
// command body). The run ends when the program ends; output written after
// that by programs it left behind is not waited for. A program still
// running when the limit of `kind` runs out is killed together with its
// process group; the run then has no exit code and `timed_out` set, which
// callers treat like any failed run.
ToolRun run_tool(const std::string &program, const std::vector<std::string> &args,
                 const std::optional<ToolEnv> &env = std::nullopt, ToolKind kind = ToolKind::Probe);

// run_tool() on Qt's thread pool, awaited. Build the task in its own
// statement and then `co_await std::move(task)` (g++ 12 and co_await
// temporaries: see docs/ARCHITECTURE.md).
QCoro::Task<ToolRun> run_tool_async(std::string program, std::vector<std::string> args,
                                    std::optional<ToolEnv> env = std::nullopt, ToolKind kind = ToolKind::Probe);
