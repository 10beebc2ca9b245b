#include "runtimes/agents.h"

#include "core/app_state.h"
#include "core/nul_check.h"
#include "processes/locked_processes.h"

namespace {
constexpr uint64_t kDefaultLogLines = 100;
}

QCoro::Task<CommandResult> spawn_agent(AppState &state, std::string name, std::string command,
                                        std::vector<std::string> args) {
    // Refused before the lock: a running agent of that name is not replaced.
    if (auto bad = nul_refusal("program", command)) co_return CommandResult::failure(*bad);
    if (auto bad = nul_refusal("argument", args)) co_return CommandResult::failure(*bad);
    LockedManager pm = co_await lock_manager(state);
    // No environment map: the agent gets the program's own environment and
    // PATH. Replacing a child waits for it briefly (SIGKILL, then reap).
    Result<uint32_t> pid = pm->spawn_with_env(name, command, args, std::nullopt);
    if (!pid) co_return CommandResult::failure(pid.error());
    co_return CommandResult::success(json(*pid));
}

QCoro::Task<CommandResult> agent_statuses(AppState &state) {
    LockedManager pm = co_await lock_manager(state);
    ojson out = ojson::array();
    for (const auto &e : pm->list()) {
        ojson a = ojson::object();  // AgentStatus, fields in declared order
        a["name"] = e.name;
        a["status"] = std::string(to_string(e.status));
        a["pid"] = e.pid;
        out.push_back(std::move(a));
    }
    co_return CommandResult::success_record(std::move(out));
}

QCoro::Task<CommandResult> kill_agent(AppState &state, std::string name) {
    LockedManager pm = co_await lock_manager(state);
    pm->kill(name);
    co_return CommandResult::success();
}

QCoro::Task<CommandResult> agent_log_tail(AppState &state, std::string name,
                                          std::optional<uint64_t> lines) {
    LockedManager pm = co_await lock_manager(state);
    auto logs = pm->get_logs(name, static_cast<std::size_t>(lines.value_or(kDefaultLogLines)));
    if (!logs) co_return CommandResult::failure(logs.error());
    json out = json::array();
    for (auto &l : *logs) out.push_back(std::move(l));
    co_return CommandResult::success(std::move(out));
}
