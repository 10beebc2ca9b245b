#pragma once
// Registration of the OpenClaw and CoPaw page commands.
class CommandRegistry;

void register_openclaw_commands(CommandRegistry &r);  // openclaw_commands.cpp
void register_copaw_commands(CommandRegistry &r);     // copaw_commands.cpp
