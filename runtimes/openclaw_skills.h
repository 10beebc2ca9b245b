#pragma once
// OpenClaw's workspace skills: one folder per skill under
// openclaw/users/<userId>/workspace/skills, managed directly on disk.
#include "core/result.h"

#include <optional>
#include <string>

// The skill name a SKILL.md declares: "name:" in its front matter, or its
// first "# " heading (lower-cased, spaces turned into "-").
std::optional<std::string> parse_skill_name(const std::string &content);

// ASCII letters, digits, "-" and "_", at least one character.
bool is_valid_skill_name(const std::string &name);

// Writes SKILL.md into the folder of the skill it names.
Result<void> write_skill_md(const std::string &content, const std::string &user_id);
// Copies a skill folder (or the folder holding a given file) in; answers
// the skill's name.
Result<std::string> copy_skill_folder(const std::string &source_path, const std::string &user_id);
// Removes a skill's folder; one that is not there is done already.
Result<void> remove_skill_folder(const std::string &slug, const std::string &user_id);
