#pragma once
// Every command body of the app, gathered from the folders that hold them:
// the inline pair (app), then link, runtimes, desktop.
#include "core/command_registry.h"

CommandRegistry make_command_registry();
