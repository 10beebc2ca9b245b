#pragma once
// OpenClaw's workspace skills: one folder per skill under
// openclaw/users/<userId>/workspace/skills, managed directly on disk.
#include "core/command_result.h"

#include <optional>
#include <string>

struct CommandArgs;

// The skill name a SKILL.md declares: "name:" in its front matter, or its
// first "# " heading (lower-cased, spaces turned into "-").
std::optional<std::string> parse_skill_name(const std::string &content);

// ASCII letters, digits, "-" and "_", at least one character.
bool is_valid_skill_name(const std::string &name);

CommandResult write_skill_md(const CommandArgs &args);
CommandResult copy_skill_folder(const CommandArgs &args);
CommandResult remove_skill_folder(const CommandArgs &args);
