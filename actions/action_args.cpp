#include "actions/action_args.h"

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

}  // namespace skill_executor
