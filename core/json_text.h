#pragma once
// Compact JSON text of a value, the same bytes as
// value.dump(-1, ' ', false, json::error_handler_t::replace), written in one
// pass into a buffer sized up front: long texts (a file's content in an
// action result) cost a copy, not a character-by-character re-encoding.
#include "core/json.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

std::string compact_json(const json &value);

// Bytes of the compact text of `value` without writing it: exactly as many
// as compact_json writes, escapes in keys and texts and each sequence that
// is not UTF-8 (written as U+FFFD) included.
std::size_t compact_json_size(const json &value);

// Appends the compact text of `value` to `out`, making room at once for
// `then` more bytes the caller appends after it. `size`, when the caller
// already has it from compact_json_size, spares measuring the value again.
void append_compact_json(std::string &out, const json &value, std::size_t then = 0,
                         std::optional<std::size_t> size = std::nullopt);

// One member of an object that compact_json_object writes: a key of this
// program's own (plain ASCII, written as it is) and a value, referred to, not
// copied: a `json`, or a command's value of either type. A member given a null
// pointer is left out.
struct JsonMember {
    using Ref = std::variant<const json *, const ojson *>;
    JsonMember(std::string_view key, const json *value) : key(key), value(value) {}
    JsonMember(std::string_view key, const json &value) : key(key), value(&value) {}
    JsonMember(std::string_view key, const std::variant<json, ojson> &value);

    bool present() const {
        return std::visit([](auto v) { return v != nullptr; }, value);
    }

    std::string_view key;
    Ref value;
};

// The compact text of the object {key: value, ...} with its members in the
// order given (an envelope's own order, not sorted), each value written as
// compact_json writes it.
std::string compact_json_object(std::initializer_list<JsonMember> members);

// Hands the same compact text to `sink` in pieces of about `piece_bytes`
// (long runs of a large string straight from the value) instead of holding
// it whole: for a large value written out once, such as a result printed to
// a stream.
void write_compact_json(const json &value, const std::function<void(std::string_view)> &sink,
                        std::size_t piece_bytes = std::size_t(256) << 10);
