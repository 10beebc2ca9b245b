#pragma once
// Reading the arguments of a server action. A key is missing when it is
// absent, when the arguments are not an object, or when its value has the
// wrong JSON type; a missing optional key takes its default.
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skill_executor {

std::optional<std::string> action_text(const json &args, const char *key);

// Non-negative JSON integers only; negatives, fractions (also 30.0) and
// texts give `fallback`.
uint64_t action_count(const json &args, const char *key, uint64_t fallback);

// "Missing 'KEY' argument"
std::string missing_argument(const char *key);

// The start every action on a path shares: reads `path` ("Missing 'path'
// argument"), then checks that `also_required` (when given) is a text
// ("Missing 'KEY' argument"), refuses a path holding NUL (`failure_lead`
// and the refusal) and logs "[SkillExecutor] ACTION: PATH". The path.
Result<std::string> action_path(const json &args, std::string_view action, std::string_view failure_lead,
                                const char *also_required = nullptr);

}  // namespace skill_executor
