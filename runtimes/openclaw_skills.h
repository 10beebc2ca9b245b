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

CommandResult save_skill_md_local(const CommandArgs &args);
CommandResult import_skill_local(const CommandArgs &args);
CommandResult clawhub_uninstall(const CommandArgs &args);
