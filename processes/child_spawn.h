#pragma once
// A small POSIX layer for starting children: PATH lookup along the child's
// own search path, close-on-exec pipes, environment laid over the program's.
// Used by the process manager, the program runner (processes/tool_run.h) and
// the system opener (app/open_scope.h); what is waited for afterwards, the
// child waiter waits for (processes/child_waiter.h).
#include "core/result.h"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

// Where a child's standard output and error go.
enum class ChildOutput {
    Pipe,     // close-on-exec pipes the parent reads
    Inherit,  // the app's own
};

struct SpawnRequest {
    std::string program;                // bare name or path
    std::vector<std::string> args;      // without argv[0]
    std::optional<std::map<std::string, std::string>> env;  // laid over the inherited one
    ChildOutput output = ChildOutput::Pipe;
    bool stdin_null = false;            // else inherited
    bool own_process_group = false;     // leads a new group (so the group can be ended)
    bool own_session = false;           // leads a new session (nothing of the app's group reaches it)
};

// A child that started.
struct SpawnedChild {
    pid_t pid = -1;
    int stdout_fd = -1;  // parent's read end (close-on-exec), -1 when not piped
    int stderr_fd = -1;
};

// A child that did not start: the operating system's text (or the refusal
// of a request holding a NUL byte) and its errno (EINVAL for the refusal).
struct SpawnFailure {
    std::string error;
    int error_code = 0;
};

// What spawn_child answers: the started child, or why there is none. The
// start alone, shared by runs (ToolRun::NotStarted) and the process manager.
using SpawnOutcome = std::variant<SpawnedChild, SpawnFailure>;

// Looks `program` up as execvp would, but along `path` (the child's PATH).
// A name containing '/' is returned unchanged. Fails with the system's
// text when nothing executable is found.
Result<std::string> resolve_program(const std::string &program, const std::string &path);

// The program's environment with `overrides` laid over it.
std::map<std::string, std::string> merged_environment(
    const std::optional<std::map<std::string, std::string>> &overrides);

SpawnOutcome spawn_child(const SpawnRequest &req);
