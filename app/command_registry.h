#pragma once
// Bodies of the task commands, registered by name. Each subsystem folder
// registers its own bodies (register_*_commands). A catalogue command with
// no registered body answers a plain "not available" error.
#include "app/args.h"
#include "app/command_result.h"

#include <QCoroTask>

#include <functional>
#include <map>
#include <string>

struct AppState;

// Bodies take their arguments by value: a coroutine must own what it reads.
using CommandBody = std::function<QCoro::Task<CommandResult>(AppState &state, CommandArgs args)>;

class CommandRegistry {
public:
    void add(std::string_view name, CommandBody body);
    const CommandBody *find(std::string_view name) const;

private:
    std::map<std::string, CommandBody, std::less<>> bodies_;
};

void register_link_commands(CommandRegistry &r);     // link/
void register_runtime_commands(CommandRegistry &r);  // runtimes/
void register_desktop_commands(CommandRegistry &r);  // desktop/
void register_secret_commands(CommandRegistry &r);   // desktop/secret_commands.cpp

// All of the above.
CommandRegistry make_command_registry();
