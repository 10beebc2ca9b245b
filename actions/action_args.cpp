#include "actions/action_args.h"

#include "core/log.h"
#include "core/nul_check.h"

namespace skill_executor {

std::optional<std::string> action_text(const json &args, const char *key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

uint64_t action_count(const json &args, const char *key, uint64_t fallback) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    if (it == args.end()) return fallback;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer()) {
        const auto v = it->get<int64_t>();
        return v < 0 ? fallback : uint64_t(v);
    }
    return fallback;
}

std::string missing_argument(const char *key) { return std::string("Missing '") + key + "' argument"; }

Result<std::string> action_path(const json &args, std::string_view action, std::string_view failure_lead,
                                const char *also_required) {
    std::optional<std::string> path = action_text(args, "path");
    if (!path) return Failure{missing_argument("path")};
    if (also_required) {
        const auto it = args.find(also_required);
        if (it == args.end() || !it->is_string()) return Failure{missing_argument(also_required)};
    }
    if (auto bad = nul_refusal("path", *path)) return Failure{std::string(failure_lead) + *bad};
    log_line("[SkillExecutor] " + std::string(action) + ": " + *path);
    return std::move(*path);
}

}  // namespace skill_executor
