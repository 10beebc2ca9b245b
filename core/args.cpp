/*
 * Checks a command's raw JSON arguments against its spec and stores each one, normalised, under
 * its key in CommandArgs. read_command_args walks spec.args in order and stops at the first bad
 * argument. It returns a message that arg_error_text builds from the command name, the key and a
 * reason worded through describe_json_value. Optional arguments that are absent or null are stored
 * as null. Channel references go into a separate map made by the caller's factory. The typed
 * getters later read the stored values with at() and convert them.
 */
#include "core/args.h"

#include <limits>

namespace {

// For example, the string "x" where a boolean is due gives: invalid type: string "x", expected a
// boolean.
std::string invalid_type(const json &v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// Returns an error reason, or empty when `v` is a valid ChatMessage; `out`
// receives the normalised object.
std::string read_chat_message(const json &v, json &out) {
    // Other fields of the object are dropped when out is rebuilt from role and content.
    if (v.is_object()) {
        auto role = v.find("role");
        if (role == v.end()) return "missing field `role`";
        if (!role->is_string()) return invalid_type(*role, "a string");
        auto content = v.find("content");
        if (content == v.end()) return "missing field `content`";
        if (!content->is_string()) return invalid_type(*content, "a string");
        out = json{{"role", *role}, {"content", *content}};
        return {};
    }
    // The array form is [role, content]; for example, ["user","hi"] becomes the object form, while
    // three elements give "invalid length 3, …".
    if (v.is_array()) {
        if (v.size() != 2)
            return "invalid length " + std::to_string(v.size()) +
                   ", expected struct ChatMessage with 2 elements";
        for (const auto &e : v)
            if (!e.is_string()) return invalid_type(e, "a string");
        out = json{{"role", v[0]}, {"content", v[1]}};
        return {};
    }
    return invalid_type(v, "struct ChatMessage");
}

}  // namespace

std::string describe_json_value(const json &v) {
    // Numbers and strings are shown through dump(), so 1.5 reads as floating point `1.5` and
    // strings keep their JSON quotes.
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += command;
    s += "`: ";
    s += reason;
    return s;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

Result<CommandArgs> read_command_args(const CommandSpec &spec, const json &raw,
                                      const ChannelFactory &make_channel) {
    CommandArgs args;
    // kNull stands in for an absent key, so v always points at a value; being static, it outlives
    // the loop.
    static const json kNull;
    auto fail = [&](std::string_view key, const std::string &reason) {
        return Result<CommandArgs>(Failure{arg_error_text(spec.name, key, reason)});
    };

    for (const auto &a : spec.args) {
        const std::string key(a.key);
        const json *v = &kNull;
        bool present = false;
        // A payload that is not an object reads as if every key were absent.
        if (raw.is_object()) {
            auto it = raw.find(key);
            if (it != raw.end()) { v = &*it; present = true; }
        }
        const bool optional = a.type == ArgType::OptText || a.type == ArgType::OptBool ||
                              a.type == ArgType::OptPort || a.type == ArgType::OptCount ||
                              a.type == ArgType::OptJsonList || a.type == ArgType::OptJsonValue ||
                              a.type == ArgType::OptChannelRef;
        // For optional types, absent and null mean the same thing: both store null, which the opt_
        // getters turn into nullopt.
        if (optional && (!present || v->is_null())) {
            args.values[key] = nullptr;
            continue;
        }
        // UpdateId is checked before the presence test, so a missing id fails as "expected an
        // update id" (kNull is not a number) rather than as a missing key.
        if (a.type == ArgType::UpdateId) {
            // The updater names what it wants the same way whatever came.
            if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<int64_t>() >= 0))
                return fail(key, "expected an update id");
            args.values[key] = v->get<uint64_t>();
            continue;
        }
        if (!present) return fail(key, missing_key_reason(spec.name, key));

        switch (a.type) {
        case ArgType::Text:
        case ArgType::OptText:
            if (!v->is_string()) return fail(key, invalid_type(*v, "a string"));
            args.values[key] = *v;
            break;
        case ArgType::Bool:
        case ArgType::OptBool:
            if (!v->is_boolean()) return fail(key, invalid_type(*v, "a boolean"));
            args.values[key] = *v;
            break;
        case ArgType::TextList:
            if (!v->is_array()) return fail(key, invalid_type(*v, "a sequence"));
            for (const auto &e : *v)
                if (!e.is_string()) return fail(key, invalid_type(e, "a string"));
            args.values[key] = *v;
            break;
        // Each message is normalised to object form, and the first bad element fails the whole
        // list.
        case ArgType::ChatMessageList: {
            if (!v->is_array()) return fail(key, invalid_type(*v, "a sequence"));
            json list = json::array();
            for (const auto &e : *v) {
                json m;
                auto reason = read_chat_message(e, m);
                if (!reason.empty()) return fail(key, reason);
                list.push_back(std::move(m));
            }
            args.values[key] = std::move(list);
            break;
        }
        // A required JsonValue accepts any present value, null included.
        case ArgType::JsonValue:
            args.values[key] = *v;
            break;
        case ArgType::OptPort:
            // Negative integers are told apart from non-numbers: -1 and 70000 both give "invalid
            // value: integer …, expected u16", while "80" gives an invalid type.
            if (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)) {
                auto n = v->get<uint64_t>();
                if (n > 65535)
                    return fail(key, "invalid value: integer `" + v->dump() + "`, expected u16");
                args.values[key] = n;
            } else if (v->is_number_integer()) {
                return fail(key, "invalid value: integer `" + v->dump() + "`, expected u16");
            } else {
                return fail(key, invalid_type(*v, "u16"));
            }
            break;
        case ArgType::OptCount:
            // Any non-negative integer up to the uint64 range is accepted; there is no smaller
            // cap.
            if (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)) {
                args.values[key] = v->get<uint64_t>();
            } else if (v->is_number_integer()) {
                return fail(key, "invalid value: integer `" + v->dump() + "`, expected usize");
            } else {
                return fail(key, invalid_type(*v, "usize"));
            }
            break;
        case ArgType::OptJsonList:
            if (!v->is_array()) return fail(key, invalid_type(*v, "a sequence"));
            args.values[key] = *v;
            break;
        // Without a factory, or when the factory returns none, a required channel fails; the null
        // value still records the key for value().
        case ArgType::ChannelRef: {
            Channel ch = make_channel ? make_channel(a.key, *v) : nullptr;
            if (!ch) return fail(key, invalid_type(*v, "a channel reference"));
            args.channels.emplace(key, std::move(ch));
            args.values[key] = nullptr;
            break;
        }
        case ArgType::OptJsonValue:
            args.values[key] = *v;
            break;
        case ArgType::OptChannelRef:
            // An optional channel that the factory rejects is left out silently, and channel()
            // then returns null.
            if (Channel ch = make_channel ? make_channel(a.key, *v) : nullptr) args.channels.emplace(key, std::move(ch));
            args.values[key] = nullptr;
            break;
        case ArgType::Int32:
        case ArgType::Uint32: {
            // Out of range reads as the wrong type, as for any other value.
            const bool i32 = a.type == ArgType::Int32;
            const int64_t lo = i32 ? std::numeric_limits<int32_t>::min() : 0;
            const int64_t hi = i32 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<uint32_t>::max();
            // For Uint32, lo is 0, so -1 fails, and 4294967296 is above hi; a float such as 1.0 is
            // neither integer kind and also fails.
            const bool fits = (v->is_number_integer() && v->get<int64_t>() >= lo && v->get<int64_t>() <= hi) ||
                              (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(hi));
            if (!fits) return fail(key, invalid_type(*v, i32 ? "i32" : "u32"));
            // Both kinds are stored as int64, which holds every u32, so integer() reads either
            // kind.
            args.values[key] = v->get<int64_t>();
            break;
        }
        case ArgType::UpdateId:
            break;  // read above
        }
    }
    return args;
}

// Getters rely on read_command_args having stored the matching type; asking for another type makes
// get<> throw.
std::string CommandArgs::text(std::string_view key) const { return values.at(std::string(key)).get<std::string>(); }
bool CommandArgs::boolean(std::string_view key) const { return values.at(std::string(key)).get<bool>(); }
std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
    return values.at(std::string(key)).get<std::vector<std::string>>();
}
const json &CommandArgs::value(std::string_view key) const { return values.at(std::string(key)); }
std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
    const auto &v = values.at(std::string(key));
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}
std::optional<bool> CommandArgs::opt_bool(std::string_view key) const {
    const auto &v = values.at(std::string(key));
    if (v.is_null()) return std::nullopt;
    return v.get<bool>();
}
std::optional<uint16_t> CommandArgs::opt_port(std::string_view key) const {
    const auto &v = values.at(std::string(key));
    if (v.is_null()) return std::nullopt;
    // The cast loses nothing, because read_command_args rejected values above 65535.
    return static_cast<uint16_t>(v.get<uint64_t>());
}
int64_t CommandArgs::integer(std::string_view key) const { return values.at(std::string(key)).get<int64_t>(); }
uint64_t CommandArgs::count(std::string_view key) const { return values.at(std::string(key)).get<uint64_t>(); }
std::optional<uint64_t> CommandArgs::opt_count(std::string_view key) const {
    const auto &v = values.at(std::string(key));
    if (v.is_null()) return std::nullopt;
    return v.get<uint64_t>();
}
std::optional<json> CommandArgs::opt_json_list(std::string_view key) const {
    const auto &v = values.at(std::string(key));
    if (v.is_null()) return std::nullopt;
    return v;
}
Channel CommandArgs::channel(std::string_view key) const {
    // The result is null both for an optional channel that was absent and for one that the factory
    // rejected.
    auto it = channels.find(key);
    return it == channels.end() ? nullptr : it->second;
}
