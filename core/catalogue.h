#pragma once
// The page's command catalogue: names, argument keys and types in the order
// they are read.
#include <string_view>
#include <vector>

enum class ArgType {
    Text,             // string; absent or null -> error
    Bool,             // true/false; absent or null -> error
    TextList,         // array of strings
    ChatMessageList,  // array of {role, content} objects or [role, content] pairs
    JsonValue,        // any JSON; absent -> error, null accepted
    OptText,          // string; absent/null -> null
    OptBool,
    OptPort,          // integer 0..65535
    OptCount,         // non-negative integer
    OptJsonList,      // array of any JSON values
    ChannelRef,       // a callback channel created by the caller
    // Used by plugin commands only:
    OptJsonValue,     // any JSON; absent -> null
    OptChannelRef,    // a callback channel when the caller sends one; absent or not a channel -> none
    Int32,            // integer in i32's range
    Uint32,           // integer in u32's range
    UpdateId,         // non-negative integer; absent, null or else -> "expected an update id"
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

struct CommandSpec {
    std::string_view name;
    bool is_inline;  // answered on the caller's thread (open_url, frontend_log)
    std::vector<ArgSpec> args;
};

const std::vector<CommandSpec> &command_catalogue();
// Exact, case-sensitive lookup; nullptr when the name is not a command.
const CommandSpec *find_command(std::string_view name);

// The shell's plugin commands ("plugin:PLUGIN|COMMAND" from the page): the
// full name, and the arguments under the name their error texts use (the
// part after the bar).
struct PluginSpec {
    std::string_view name;  // "PLUGIN|COMMAND"
    CommandSpec spec;
};

const std::vector<PluginSpec> &plugin_catalogue();
// Exact lookup by "PLUGIN|COMMAND"; nullptr when there is no such plugin command.
const CommandSpec *find_plugin_command(std::string_view name);
