// Registers the page commands whose bodies live in this folder.
#include "core/command_registry.h"
#include "link/link_commands.h"

void register_link_commands(CommandRegistry &r) {
    r.add("connect_server", connect_server_command);
    r.add("disconnect_server", disconnect_server_command);
    r.add("get_connection_status", get_connection_status_command);
    r.add("send_message", send_message_command);
    r.add("stop_generation", stop_generation_command);
    r.add("send_vault_password", send_vault_password_command);
    r.add("request_skill_list", request_skill_list_command);
    r.add("request_skill_library", request_skill_library_command);
    r.add("request_skill_config", request_skill_config_command);
    r.add("set_skill_config", set_skill_config_command);
    r.add("toggle_skill", toggle_skill_command);
    r.add("install_skill", install_skill_command);
    r.add("uninstall_skill", uninstall_skill_command);
}
