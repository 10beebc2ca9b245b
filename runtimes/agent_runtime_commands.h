#pragma once
// Registration of the agent runtime page commands.
class CommandRegistry;

// All of the runtimes folder (commands.cpp).
void register_runtime_commands(CommandRegistry &r);
void register_openclaw_commands(CommandRegistry &r);  // openclaw_commands.cpp
void register_copaw_commands(CommandRegistry &r);     // copaw_commands.cpp
