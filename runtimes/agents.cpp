#include "runtimes/agents.h"

#include "core/app_state.h"
#include "core/nul_check.h"
#include "processes/locked_processes.h"

namespace {
constexpr uint64_t kDefaultLogLines = 100;
}

QCoro::Task<Result<uint32_t>> spawn_agent(AppState &state, std::string name, std::string command,
                                          std::vector<std::string> args) {
    // Refused before the lock: a running agent of that name is not replaced.
    if (auto bad = nul_refusal("program", command)) co_return Failure{*bad};
    if (auto bad = nul_refusal("argument", args)) co_return Failure{*bad};
    LockedManager pm = co_await lock_manager(state);
    // No environment map: the agent gets the program's own environment and
    // PATH. Replacing a child waits for it briefly (SIGKILL, then reap).
    co_return pm->spawn_with_env(name, command, args, std::nullopt);
}

QCoro::Task<ojson> agent_statuses(AppState &state) {
    LockedManager pm = co_await lock_manager(state);
    ojson out = ojson::array();
    for (const auto &e : pm->list()) {
        ojson a = ojson::object();  // AgentStatus, fields in declared order
        a["name"] = e.name;
        a["status"] = std::string(to_string(e.status));
        a["pid"] = e.pid;
        out.push_back(std::move(a));
    }
    co_return out;
}

QCoro::Task<> kill_agent(AppState &state, std::string name) {
    LockedManager pm = co_await lock_manager(state);
    pm->kill(name);
}

QCoro::Task<Result<std::vector<std::string>>> agent_log_tail(AppState &state, std::string name,
                                                             std::optional<uint64_t> lines) {
    LockedManager pm = co_await lock_manager(state);
    co_return pm->get_logs(name, static_cast<std::size_t>(lines.value_or(kDefaultLogLines)));
}
