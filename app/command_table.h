#pragma once
// Every task command body of the app, gathered from the folders that hold
// them (link, runtimes, desktop).
#include "core/command_registry.h"

CommandRegistry make_command_registry();
