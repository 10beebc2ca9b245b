// The page's user-launched agents: launch, list, stop, logs.
#include "runtimes/agents.h"
#include "runtimes/runtime_commands.h"

// Answers the new child's pid as JSON; a refused program or argument, or a failed spawn, becomes
// the command's failure text.
QCoro::Task<CommandResult> launch_agent(AppState &state, CommandArgs args) {
    auto spawn = spawn_agent(state, args.text("name"), args.text("command"), args.text_list("args"));
    const Result<uint32_t> pid = co_await std::move(spawn);
    if (!pid) co_return CommandResult::failure(pid.error());
    co_return CommandResult::success(json(*pid));
}

QCoro::Task<CommandResult> list_agents(AppState &state, CommandArgs) {
    co_return CommandResult::success_record(co_await agent_statuses(state));
}

QCoro::Task<CommandResult> stop_agent(AppState &state, CommandArgs args) {
    // Answers success whatever the kill found, so stopping a name with no running child is not an
    // error.
    co_await kill_agent(state, args.text("name"));
    co_return CommandResult::success();
}

QCoro::Task<CommandResult> get_agent_logs(AppState &state, CommandArgs args) {
    // Without "lines" agent_log_tail takes the last 100.
    auto tail = agent_log_tail(state, args.text("name"), args.opt_count("lines"));
    Result<std::vector<std::string>> logs = co_await std::move(tail);
    if (!logs) co_return CommandResult::failure(std::move(logs).error());
    json out = json::array();
    // Each captured line is moved into a JSON array of plain strings, oldest first.
    for (auto &l : *logs) out.push_back(std::move(l));
    co_return CommandResult::success(std::move(out));
}
