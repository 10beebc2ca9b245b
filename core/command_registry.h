#pragma once
// Bodies of the task commands, registered by name. Each subsystem folder
// registers its own bodies (register_*_commands, gathered by
// make_command_registry in app/command_table.h). A catalogue command with
// no registered body answers a plain "not available" error.
#include "core/args.h"
#include "core/command_result.h"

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

