#pragma once
// What the runtime commands (OpenClaw gateway, CoPaw) share about their
// managed child and the local port its server listens on: the stop with the
// port clean-up, the status, and the exit text of a child that ended.
#include "core/json.h"
#include "core/result.h"
#include "processes/port_owners.h"
#include "runtimes/readiness.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct AppState;

// Kills the managed child `name` (the process manager locked only around
// the kill), then sends the termination signal to every listener of `port`
// that is the runtime `kind` of this app (see processes/port_owners.h). The
// user's own copy of the runtime on the port is left running, and a log
// line says so.
QCoro::Task<void> stop_child_and_port(AppState &state, std::string name, uint16_t port, RuntimeKind kind);

struct ChildStatus {
    bool running = false;
    std::optional<uint32_t> pid;
    // A listener of the port that is not the app's runtime (see
    // port_taken_by_other): its text, beside whatever of ours runs.
    std::optional<std::string> foreign;
    // That listener is the user's own copy of the runtime.
    bool foreign_is_users_own = false;
};

// Running with the managed child's pid when `name` runs, else running with
// the first listener of `port` that is the runtime `kind` of this app; and
// any foreign listener of the port. Holds the process manager's lock across
// the looks, so a start cannot fall between.
QCoro::Task<ChildStatus> child_or_port_status(AppState &state, std::string name, uint16_t port, RuntimeKind kind);

// The text of the failure to start on `port` when a program other than the
// runtime `kind` of this app listens there (the user's own copy of the
// runtime too), or a listener whose owner cannot be read (another user's);
// nothing when the port is free or held by the app's runtime.
QCoro::Task<std::optional<std::string>> port_taken_by_other(uint16_t port, RuntimeKind kind);

// The wait after the managed child `name` (pid `child_pid`) was started: each
// attempt pauses, then asks `probe` only when every listener of `port` is
// the child, one of its descendants, or the runtime `kind` of this app
// (port_held_by_runtime), so nothing reaches a listener somebody else put
// there. After a good answer the port must still be held so `policy.settle`
// later, by the child or its descendants alone, and the child still running. True once that holds; false when the
// attempts run out, or at once when the child has ended and nothing of ours
// holds the port. Fails with port_taken_by_other's text as soon as somebody
// else listens on the port (on any loopback address, IPv4 or IPv6).
QCoro::Task<Result<bool>> wait_for_runtime(AppState &state, std::string name, uint32_t child_pid, uint16_t port,
                                           RuntimeKind kind, ReadinessPolicy policy,
                                           std::function<QCoro::Task<bool>()> probe);

// How a runtime start (the gateway, CoPaw) went when it did not fail: the
// managed child (or an earlier run's runtime on the port) was running
// already, the runtime started and answered, or it started and keeps
// running without having answered in time.
enum class RuntimeStart { already_running, started, started_no_health };

// How a runtime's start words its ending when the runtime was not seen ready.
struct UnreadyStartTexts {
    // The runtime's name in "Cannot start TITLE: ", "TITLE stopped: " and
    // "TITLE process exited (...)".
    std::string title;
    // The log line of a child that runs without having answered (": Logs:"
    // and the log tail follow).
    std::string no_health_log;
    // Also log a child that ended before it was ready.
    bool log_ended = false;
};

// The end of a start whose wait (wait_for_runtime) gave `ready`, not true:
// somebody else on the port (a failure) ends the child, logs "TITLE
// stopped: " with the reason and fails with "Cannot start TITLE: " and it;
// else the child is checked once: still running gives started_no_health
// (logged with the last lines of its output), ended fails with "TITLE
// process exited (EXIT) before becoming ready." and the last lines.
QCoro::Task<Result<RuntimeStart>> end_unready_start(AppState &state, std::string name, Result<bool> ready,
                                                    UnreadyStartTexts texts);

// The page's word for each: "already_running", "started", "started_no_health".
const char *runtime_start_text(RuntimeStart start);

// {"running", "pid" (null when none), "port"}, in that order.
ojson child_status_record(const ChildStatus &status, uint16_t port);

// "exit code N", or "unknown exit" when a signal ended the child.
std::string exit_text(const std::optional<int> &exit_code);
