#pragma once
// Bodies of the page's commands, registered by name: the task commands with
// add(), the inline ones (answered on the caller's thread) with
// add_inline(). Each folder registers its own bodies (register_*_commands,
// gathered by make_command_registry in app/command_table.h). A catalogue
// command with no registered body answers a plain "not available" error.
#include "core/args.h"
#include "core/command_result.h"

#include <QCoroTask>

#include <functional>
#include <map>
#include <string>

struct AppState;

// Bodies take their arguments by value: a coroutine must own what it reads.
using CommandBody = std::function<QCoro::Task<CommandResult>(AppState &state, CommandArgs args)>;
// An inline command's body: synchronous, on the caller's thread.
using InlineBody = std::function<CommandResult(AppState &state, CommandArgs args)>;

class CommandRegistry {
public:
    // Each throws std::logic_error for a name outside the catalogue, or
    // one the catalogue runs the other way.
    void add(std::string_view name, CommandBody body);
    void add_inline(std::string_view name, InlineBody body);
    const CommandBody *find(std::string_view name) const;
    const InlineBody *find_inline(std::string_view name) const;

private:
    std::map<std::string, CommandBody, std::less<>> bodies_;
    std::map<std::string, InlineBody, std::less<>> inline_bodies_;
};

