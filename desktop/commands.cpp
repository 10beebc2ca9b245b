// Registers the page commands whose bodies live in this folder.
#include "app/command_registry.h"

void register_desktop_commands(CommandRegistry &r) {
    (void)r;
}
