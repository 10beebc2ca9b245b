#pragma once
// Running a program to completion: every short-lived child of the app (tool
// programs such as version checks, npm, git, pip, brew, which, lsof, and the
// server's run_shell and run_claude_code actions) goes through run_program().
// Standard input is /dev/null, standard output and error are captured
// through close-on-exec pipes, the environment is laid over the app's own,
// and a bare program name is looked up along the child's own PATH (the one
// in `env` when given), not the app's. The child waiter reads the output and
// waits for the end (processes/child_waiter.h). Long-lived children belong to
// the process manager (processes/process_manager.h).
//
// The ways into a child, and why each is its own:
// - run_program(_async): a run to completion, any ProgramRun; the way the
//   other two runs below are made.
// - run_tool(_async): the app's own tools (probes, installs, the gateway's
//   CLI): a deadline that kills the whole group, the run ending with the
//   program, output kept uncounted.
// - run_for_server (actions/server_run.h): the server's shell actions: left
//   running at the deadline, read until its pipes close, kept output counted
//   in the action's budget, failures in the action's own words.
// - ProcessManager::spawn_with_env: long-lived children (gateways, runtimes,
//   MCP servers): no deadline, output kept as a log of lines, nobody waits
//   for the end; the manager checks and ends them.
#include "core/byte_budget.h"
#include "processes/child_spawn.h"

#include <QCoroTask>

class QThreadPool;

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using ToolEnv = std::map<std::string, std::string>;

// How much of each output stream a run keeps: its first and its last
// bytes, up to this many each; what lies between is counted, not kept, so
// the app's memory stays bounded whatever a program prints.
inline constexpr std::size_t KEPT_OUTPUT_BYTES = 8u * 1024 * 1024;

// Where a stream's middle was left out: `bytes` bytes were dropped at
// offset `at` of the kept text (none when `bytes` is 0).
struct OutputGap {
    std::size_t at = 0;
    uint64_t bytes = 0;
};

// How long a run whose group was killed at its deadline waits for its
// leader to end before it answers anyway (the leader is then collected in
// the background).
inline constexpr std::chrono::seconds KILLED_GROUP_GRACE{2};

// How long past that a blocking run_program waits for the child waiter's
// answer before it answers TimedOut itself.
inline constexpr std::chrono::seconds RUN_ANSWER_GRACE{2};

// How a run is carried out.
struct ProgramRun {
    // How long it may take; none: as long as the program runs.
    std::optional<std::chrono::milliseconds> deadline;
    // When the deadline runs out first: the program leads a process group of
    // its own and the whole group is killed (KillGroup), or it stays in the
    // app's group, is left running and is reaped once it exits
    // (LeaveRunning).
    enum class AtDeadline { KillGroup, LeaveRunning };
    AtDeadline at_deadline = AtDeadline::KillGroup;
    // Also wait until its output pipes close: helpers the program left
    // running keep the run going until they close them (or the deadline).
    // Else the run ends when the program ends, with what it wrote.
    bool read_to_end = false;
    // Bytes kept at each end of each stream (see KEPT_OUTPUT_BYTES); the
    // program is still read to its end.
    std::size_t keep_bytes = KEPT_OUTPUT_BYTES;
    // What the kept output counts against, piece by piece as it is kept
    // (core/byte_budget.h); a stream that gets no more room keeps less. None:
    // uncounted, each stream up to `keep_bytes` at either end.
    std::shared_ptr<BudgetShare> kept_budget;
    // Where the start's file work (the program's lookup along PATH) runs:
    // Qt's global pool when none is given.
    QThreadPool *start_pool = nullptr;
};

struct ToolRun {
    // How the run ended: exactly one of these.
    using NotStarted = SpawnFailure;  // the program could not be started
    struct Unwatched {  // it started, but its output or its end could not be watched
        std::string failure;  // the system's text
    };
    struct TimedOut {};  // the deadline ran out first
    struct Ended {
        std::optional<int> exit_code;  // absent when a signal ended it
    };
    std::variant<NotStarted, Unwatched, TimedOut, Ended> outcome;

    std::string out;  // what was kept of each stream: start and end
    std::string err;
    OutputGap out_gap;  // the middle left out of `out`, if any
    OutputGap err_gap;

    bool started() const { return !std::holds_alternative<NotStarted>(outcome); }
    bool timed_out() const { return std::holds_alternative<TimedOut>(outcome); }
    // The code it exited with, when it ended by calling exit.
    std::optional<int> exit_code() const;
    // Started, ended normally, exit code 0.
    bool ok() const { return exit_code() == 0; }
    // "No such file or directory (os error 2)": the start failure as
    // command results show it.
    std::string start_error() const;
    std::string out_text() const;     // lossy_utf8(out)
    std::string err_text() const;     // lossy_utf8(err), plus a note when it timed out
    std::string out_trimmed() const;  // out_text() without surrounding white space
};

// The text of kept output: `decode` applied to the start and to the end,
// with a line between them that says how many bytes were left out. A
// character the gap split is decoded like any bad byte (U+FFFD on its side
// of the gap); the note counts the gap's bytes alone.
std::string kept_output_text(std::string_view bytes, OutputGap gap,
                             const std::function<std::string(std::string_view)> &decode);

// Blocking: off the runtime thread only (run_program_async is the way from
// a command body), and never in a step of the child waiter. The caller
// chooses every setting of the run: run_tool and run_for_server fix them
// for their callers.
ToolRun run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::optional<ToolEnv> &env, const ProgramRun &how);

// run_program() awaited: the child waiter (processes/child_waiter.h) waits
// for the program, so long runs never hold Qt's thread pool.
QCoro::Task<ToolRun> run_program_async(std::string program, std::vector<std::string> args,
                                       std::optional<ToolEnv> env, ProgramRun how);

// The app's environment with PATH = `search_path` (for `env` below).
ToolEnv search_path_env(const std::string &search_path);

// A tool run: run_program() with the time `limit` (one of the caller's
// ToolLimits, core/limits.h: `probe` for version checks and lookups,
// `install` for installs and upgrades), in a process group of its own that
// is killed when the limit runs out (the run then ends as `TimedOut`, which
// callers treat like any failed run). The run ends when the program ends;
// output written after that by programs it left behind is not waited for.
// Its own entry because every tool of the app runs this one way: only the
// limit differs.
ToolRun run_tool(const std::string &program, const std::vector<std::string> &args,
                 const std::optional<ToolEnv> &env, std::chrono::milliseconds limit);
QCoro::Task<ToolRun> run_tool_async(std::string program, std::vector<std::string> args,
                                    std::optional<ToolEnv> env, std::chrono::milliseconds limit);
