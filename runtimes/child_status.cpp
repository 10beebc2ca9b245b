/*
 * Shares the managed-child and port logic of the runtime commands: stopping a child and then the
 * app's listeners on its port, reporting status, waiting for a started runtime to answer, and
 * ending a start that never became ready. Process-manager calls run under lock_manager's lock,
 * held only for the scope that needs it, while port-owner lookups, which can block, go through
 * run_blocking. The readiness wait alternates port checks, the caller's probe and child_running;
 * its Result feeds end_unready_start, whose RuntimeStart the page gets as runtime_start_text's
 * word.
 */
#include "runtimes/child_status.h"

#include "core/app_state.h"
#include "core/log.h"
#include "core/notifier.h"
#include "core/runtime_thread.h"
#include "processes/port_owners.h"
#include "processes/process_manager.h"
#include "processes/locked_processes.h"

namespace {

// The words for a listener of `port` that is not the app's runtime.
std::string foreign_text(uint16_t port, const ForeignListener &other, const RuntimeKind &kind) {
    // users_own without a pid falls back to the generic text.
    if (other.users_own && other.pid) return port_in_use_by_users_own_text(port, *other.pid, kind.title);
    return port_in_use_text(port, other.pid);
}

// Takes the lock for this one query and releases it on return, so callers must not already hold
// it.
QCoro::Task<bool> child_running(AppState &state, std::string name) {
    LockedManager pm = co_await lock_manager(state);
    co_return pm->is_running(name);
}

}  // namespace

QCoro::Task<void> stop_child_and_port(AppState &state, std::string name, uint16_t port, RuntimeKind kind) {
    {
        // The lock is scoped to the kill so the blocking port scan that follows does not hold the
        // process manager.
        LockedManager pm = co_await lock_manager(state);
        pm->kill(name);
    }
    auto job = [port, kind] { return kill_runtime_port_listeners(port, kind); };
    // The answered pids are the user's own copies that were left alone; each gets a log line.
    const std::vector<uint32_t> left = co_await run_blocking(std::move(job));
    for (uint32_t pid : left)
        log_line(std::string(CMD_TAG) + "Left the user's own " + kind.title + " on port " + std::to_string(port) +
                 " running (pid " + std::to_string(pid) + "): the app did not start it");
}

QCoro::Task<ChildStatus> child_or_port_status(AppState &state, std::string name, uint16_t port, RuntimeKind kind) {
    LockedManager pm = co_await lock_manager(state);
    ChildStatus status;
    // The managed child wins; its pid is looked up in list() by name, and stays empty if the name
    // is not listed.
    if (pm->is_running(name)) {
        status.running = true;
        for (const auto &e : pm->list())
            if (e.name == name) {
                status.pid = e.pid;
                break;
            }
    } else {
        // The lock is still held here, so a start cannot spawn while an earlier run's listener of
        // this kind is being counted as running.
        auto job = [port, kind] { return runtime_port_listener(port, kind); };
        const auto listener = co_await run_blocking(std::move(job));
        if (listener) {
            status.running = true;
            status.pid = *listener;
        }
    }
    // Looked up in both cases, so a status can show ours running and a foreign listener beside it.
    auto foreign_job = [port, kind] { return foreign_port_listener(port, kind); };
    const auto other = co_await run_blocking(std::move(foreign_job));
    if (other) {
        status.foreign = foreign_text(port, *other, kind);
        // Only a users_own listener with a known pid counts as the user's own copy.
        status.foreign_is_users_own = other->users_own && other->pid;
    }
    co_return status;
}

QCoro::Task<std::optional<std::string>> port_taken_by_other(uint16_t port, RuntimeKind kind) {
    auto job = [port, kind] { return foreign_port_listener(port, kind); };
    const auto other = co_await run_blocking(std::move(job));
    if (!other) co_return std::nullopt;
    co_return foreign_text(port, *other, kind);
}

namespace {

QCoro::Task<bool> port_held(uint16_t port, uint32_t child_pid, RuntimeKind kind) {
    auto job = [port, child_pid, kind] { return port_held_by_runtime(port, child_pid, kind); };
    co_return co_await run_blocking(std::move(job));
}

QCoro::Task<bool> held_by_child(uint16_t port, uint32_t child_pid) {
    auto job = [port, child_pid] { return port_held_by_child(port, child_pid); };
    co_return co_await run_blocking(std::move(job));
}

}  // namespace

QCoro::Task<Result<bool>> wait_for_runtime(AppState &state, std::string name, uint32_t child_pid, uint16_t port,
                                           RuntimeKind kind, ReadinessPolicy policy,
                                           std::function<QCoro::Task<bool>()> probe) {
    for (int attempt = 0; attempt < policy.attempts; ++attempt) {
        // Each attempt pauses first, giving a fresh child time to bind before the first look.
        co_await sleep_at_least(policy.pause);
        // Port not held by ours: a foreign listener fails at once, an ended child answers false,
        // else the next attempt.
        if (!co_await port_held(port, child_pid, kind)) {
            if (auto other = co_await port_taken_by_other(port, kind)) co_return Failure{*other};
            if (!co_await child_running(state, name)) co_return false;
            continue;
        }
        // A failed probe only uses up an attempt; policy.attempts caps the whole wait.
        if (!co_await probe()) continue;
        // The second look after `settle` rules out a listener that answered once and then let the
        // port go.
        co_await sleep_at_least(policy.settle);
        if (!co_await port_held(port, child_pid, kind)) continue;
        // The answer counts only from the child it started (or what that
        // child runs), still running: another runtime of this user that
        // answers on the port is not this start's.
        if (co_await held_by_child(port, child_pid)) co_return co_await child_running(state, name);
        // Held by an app runtime that is not this child: an ended child answers false, a running
        // one tries again.
        if (!co_await child_running(state, name)) co_return false;
    }
    // Attempts exhausted, or policy.attempts of zero or less, which returns false without pausing.
    co_return false;
}

QCoro::Task<Result<RuntimeStart>> end_unready_start(AppState &state, std::string name, Result<bool> ready,
                                                    UnreadyStartTexts texts) {
    // A failure here is only the foreign-listener text from wait_for_runtime.
    if (!ready) {
        // Somebody else listens on the port (another user on ::1, say): the
        // runtime is not left beside it, and nothing is sent there.
        {
            LockedManager pm = co_await lock_manager(state);
            pm->kill(name);
        }
        log_line(std::string(CMD_TAG) + texts.title + " stopped: " + ready.error());
        co_return Failure{"Cannot start " + texts.title + ": " + ready.error()};
    }
    ProcessCheck check;
    {
        LockedManager pm = co_await lock_manager(state);
        // One snapshot of state and logs under a short lock; the log tail is formatted after the
        // lock is gone.
        check = pm->check_process(name);
    }
    const std::string logs = log_tail_text(check.logs);
    // A child still running is not a failure: the start answers started_no_health.
    if (check.running()) {
        log_line(std::string(CMD_TAG) + texts.no_health_log + ". Logs:\n" + logs);
        co_return RuntimeStart::started_no_health;
    }
    const std::string exited = exit_text(check.exit_code());
    // log_ended only chooses whether an early exit is also logged; the failure text is returned
    // either way.
    if (texts.log_ended)
        log_line(std::string(CMD_TAG) + texts.title + " process died (" + exited + ") before becoming ready. Logs:\n" + logs);
    co_return Failure{texts.title + " process exited (" + exited + ") before becoming ready.\nLogs:\n" + logs};
}

const char *runtime_start_text(RuntimeStart start) {
    switch (start) {
    case RuntimeStart::already_running: return "already_running";
    case RuntimeStart::started: return "started";
    case RuntimeStart::started_no_health: return "started_no_health";
    }
    // Reached only for a value outside the enumerators; it answers "started".
    return "started";
}

ojson child_status_record(const ChildStatus &status, uint16_t port) {
    ojson r = ojson::object();
    r["running"] = status.running;
    // A missing pid becomes JSON null, not 0.
    r["pid"] = status.pid ? ojson(*status.pid) : ojson(nullptr);
    r["port"] = port;
    return r;
}

std::string exit_text(const std::optional<int> &exit_code) {
    // 3 gives "exit code 3".
    return exit_code ? "exit code " + std::to_string(*exit_code) : std::string("unknown exit");
}
