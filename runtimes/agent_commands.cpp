// The page's user-launched agents: launch, list, stop, logs.
#include "runtimes/agents.h"
#include "runtimes/runtime_commands.h"

QCoro::Task<CommandResult> launch_agent(AppState &state, CommandArgs args) {
    return spawn_agent(state, args.text("name"), args.text("command"), args.text_list("args"));
}

QCoro::Task<CommandResult> list_agents(AppState &state, CommandArgs) { return agent_statuses(state); }

QCoro::Task<CommandResult> stop_agent(AppState &state, CommandArgs args) { return kill_agent(state, args.text("name")); }

QCoro::Task<CommandResult> get_agent_logs(AppState &state, CommandArgs args) {
    return agent_log_tail(state, args.text("name"), args.opt_count("lines"));
}
