#pragma once
// Named long-running child processes with captured output.
//
// One manager lives in AppState behind its AsyncMutex; hold that mutex around
// every call. All methods are synchronous and, except `kill` (and
// `spawn_with_env` when it replaces a child), never wait: `kill` sends
// SIGKILL and reaps, which is short. They are safe to call from a coroutine
// on the runtime thread while the mutex guard is held.
//
// The child waiter (processes/child_waiter.h) reads every child's standard
// output and standard error for as long as they stay open, appending whole
// lines to a shared log of at most 1000 lines and 16 MiB, each led by
// "[stdout] " or "[stderr] " (a line longer than 1 MiB keeps its first MiB
// and says how much was cut). Once both streams have ended it collects the
// child's exit as soon as the child ends; `list` collects what it has not yet.
// Pipes are close-on-exec, so one child never holds another child's pipes
// open. Nothing kills the children when the program quits: AppState is never
// destroyed.
#include "core/result.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <sys/types.h>

// Last observed state of a managed child.
enum class ProcessStatus { Running, Stopped };

// "running" / "stopped"
std::string_view to_string(ProcessStatus s);

// A child's captured output, shared by the manager and the child waiter.
class ProcessLog {
public:
    static constexpr std::size_t kMaxLines = 1000;
    // All lines together; the oldest go first when a new line would pass it.
    static constexpr std::size_t kMaxBytes = 16u * 1024 * 1024;
    // One line: a longer one keeps its start and a note of what was cut.
    static constexpr std::size_t kMaxLineBytes = 1024u * 1024;

    // Appends one tagged line, dropping the oldest while the log is full
    // (in lines or in bytes).
    void push(std::string line);
    // Copy of the last min(n, size) lines, oldest first.
    std::vector<std::string> tail(std::size_t n) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;
};

// The operating-system handle of one child: its pid and, once collected,
// its raw wait status. Shared with the child waiter, which collects the exit
// once the child's output has ended and the child has ended, so a child that
// exits on its own does not stay a zombie. Every wait for the pid happens
// under `mutex`; once the status is set the pid is never signalled again.
struct ChildHandle {
    explicit ChildHandle(pid_t p) : pid(p) {}
    const pid_t pid;
    std::mutex mutex;
    std::optional<int> wait_status;  // set once the exit has been collected
};

// One managed child.
struct ProcessInfo {
    std::shared_ptr<ChildHandle> child;
    std::shared_ptr<ProcessLog> logs;
    ProcessStatus status = ProcessStatus::Running;
};

// Answer of check_process: a long-lived child's state now (a run's end is
// a ToolRun).
struct ProcessCheck {
    struct Gone {};     // no such child, ended by a signal, or its end could not be read
    struct Running {};
    struct Exited {     // the child called exit
        int32_t exit_code;
    };
    std::variant<Gone, Running, Exited> state;
    std::vector<std::string> logs;  // last 50 lines, oldest first

    bool running() const { return std::holds_alternative<Running>(state); }
    // Only when the child called exit.
    std::optional<int32_t> exit_code() const {
        const auto *exited = std::get_if<Exited>(&state);
        return exited ? std::optional<int32_t>(exited->exit_code) : std::nullopt;
    }
};

// One entry of list().
struct ProcessListEntry {
    std::string name;
    ProcessStatus status = ProcessStatus::Running;
    uint32_t pid = 0;
};

using EnvMap = std::map<std::string, std::string>;

class ProcessManager {
public:
    ProcessManager() = default;
    ~ProcessManager();  // kills and reaps every child
    ProcessManager(const ProcessManager &) = delete;
    ProcessManager &operator=(const ProcessManager &) = delete;

    // Starts `program` with `args` under `name`, first killing any child of
    // that name. `env` pairs are laid over the inherited environment; a bare
    // program name is looked up along the child's own PATH (env's PATH when
    // it sets one). Standard input is inherited. The child's pid, or the
    // operating system's error text. Unlike a run (processes/tool_run.h) the
    // child is long-lived: no deadline, its output kept as a log of lines
    // (check_process), nobody waits for its end; kill() ends it.
    Result<uint32_t> spawn_with_env(const std::string &name, const std::string &program,
                               const std::vector<std::string> &args,
                               const std::optional<EnvMap> &env = std::nullopt);

    // Non-blocking status check; a child found ended is marked Stopped and
    // stays registered. False for an unknown name.
    bool is_running(const std::string &name);

    // Last 50 lines plus the state; an ended child is removed.
    ProcessCheck check_process(const std::string &name);

    // Removes the entry, sends SIGKILL (unless already collected) and reaps.
    // Always succeeds, also for an unknown name.
    void kill(const std::string &name);

    // Last min(n, size) lines, oldest first; error "Agent 'NAME' not found".
    Result<std::vector<std::string>> get_logs(const std::string &name, std::size_t n) const;

    // Every child with its stored status and pid (map order, unsorted).
    // Collects the exit of children that have ended (their stored status
    // stays as it was).
    std::vector<ProcessListEntry> list();

    bool contains(const std::string &name) const { return processes_.count(name) != 0; }

private:
    std::unordered_map<std::string, ProcessInfo> processes_;
};
