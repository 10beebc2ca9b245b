// Registers the page commands whose bodies live in this folder.
#include "core/command_registry.h"
#include "runtimes/agent_runtime_commands.h"
#include "runtimes/agents.h"
#include "runtimes/mcp_bridge.h"

void register_runtime_commands(CommandRegistry &r) {
    register_agent_commands(r);
    register_mcp_bridge_commands(r);
    register_openclaw_commands(r);
    register_copaw_commands(r);
}
