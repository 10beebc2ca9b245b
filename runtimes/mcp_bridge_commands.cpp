// The page's MCP bridge commands: start (answering the tools the bridge
// serves) and stop.
#include "runtimes/mcp_bridge.h"
#include "runtimes/runtime_commands.h"

QCoro::Task<CommandResult> start_mcp_bridge(AppState &state, CommandArgs) {
    co_return CommandResult::from_json(co_await launch_mcp_bridge(state));
}

QCoro::Task<CommandResult> stop_mcp_bridge(AppState &state, CommandArgs) {
    co_await end_mcp_bridge(state);
    co_return CommandResult::success();
}
