// Registers the page commands whose bodies live in this folder.
#include "core/command_registry.h"
#include "runtimes/runtime_commands.h"

// Binds each page command name to its handler; the text is the key the command is looked up by, so
// it must match what the page sends, and a new handler also needs its declaration in
// runtime_commands.h.
void register_runtime_commands(CommandRegistry &r) {
    // The MCP bridge start and stop.
    r.add("start_mcp_bridge", start_mcp_bridge);
    r.add("stop_mcp_bridge", stop_mcp_bridge);
    // The user-launched agents, with bodies in agent_commands.cpp.
    r.add("launch_agent", launch_agent);
    r.add("list_agents", list_agents);
    r.add("stop_agent", stop_agent);
    r.add("get_agent_logs", get_agent_logs);
    // The OpenClaw commands: prerequisites, install and upgrade, config, the local server, device
    // approval and skills.
    r.add("check_openclaw_prerequisites", check_openclaw_prerequisites);
    r.add("install_openclaw", install_openclaw);
    r.add("upgrade_openclaw", upgrade_openclaw);
    r.add("check_local_openclaw_installed", check_local_openclaw_installed);
    r.add("update_local_openclaw_config", update_local_openclaw_config);
    r.add("start_local_openclaw", start_local_openclaw);
    r.add("stop_local_openclaw", stop_local_openclaw);
    r.add("get_local_openclaw_status", get_local_openclaw_status);
    r.add("approve_local_openclaw_device", approve_local_openclaw_device);
    r.add("save_skill_md_local", save_skill_md_local);
    r.add("import_skill_local", import_skill_local);
    r.add("clawhub_uninstall", clawhub_uninstall);
    // The CoPaw commands, with bodies in copaw_commands.cpp.
    r.add("check_copaw_prerequisites", check_copaw_prerequisites);
    r.add("install_python_for_copaw", install_python_for_copaw);
    r.add("check_local_copaw_installed", check_local_copaw_installed);
    r.add("install_copaw", install_copaw);
    r.add("start_local_copaw", start_local_copaw);
    r.add("stop_local_copaw", stop_local_copaw);
    r.add("get_local_copaw_status", get_local_copaw_status);
}
