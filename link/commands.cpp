// Registers the page commands whose bodies live in this folder.
#include "core/command_registry.h"
#include "link/link_commands.h"

void register_link_commands(CommandRegistry &r) {
    r.add("connect_server", connect_server);
    r.add("disconnect_server", disconnect_server);
    r.add("get_connection_status", get_connection_status);
    r.add("send_message", send_message);
    r.add("stop_generation", stop_generation);
    r.add("send_vault_password", send_vault_password);
    r.add("request_skill_list", request_skill_list);
    r.add("request_skill_library", request_skill_library);
    r.add("request_skill_config", request_skill_config);
    r.add("set_skill_config", set_skill_config);
    r.add("toggle_skill", toggle_skill);
    r.add("install_skill", install_skill);
    r.add("uninstall_skill", uninstall_skill);
}
