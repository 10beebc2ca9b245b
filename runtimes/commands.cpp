// Registers the page commands whose bodies live in this folder.
#include "app/command_registry.h"
#include "runtimes/agent_runtime_commands.h"

void register_runtime_commands(CommandRegistry &r) {
    (void)r;
    register_openclaw_commands(r);
    register_copaw_commands(r);
}
