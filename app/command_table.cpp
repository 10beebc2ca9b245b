#include "app/command_table.h"

#include "app/dispatcher.h"
#include "desktop/desktop_commands.h"
#include "link/link_commands.h"
#include "runtimes/runtime_commands.h"

CommandRegistry make_command_registry() {
    CommandRegistry r;
    register_inline_commands(r);
    register_link_commands(r);
    register_runtime_commands(r);
    register_desktop_commands(r);
    return r;
}
