#pragma once
// Compact JSON text of a value, the same bytes as
// value.dump(-1, ' ', false, json::error_handler_t::replace), written in one
// pass into a buffer sized up front: long texts (a file's content in an
// action result) cost a copy, not a character-by-character re-encoding.
#include "core/json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

std::string compact_json(const json &value);

// Bytes of the compact text of `value` without writing it: exact for strings
// of valid UTF-8 and for the structure, at least the real size for numbers,
// booleans and null (a string with bad bytes, replaced, grows a little).
std::size_t compact_json_size(const json &value);

// Appends the compact text of `value` to `out`, making room at once for
// `then` more bytes the caller appends after it. `size`, when the caller
// already has it from compact_json_size, spares measuring the value again.
void append_compact_json(std::string &out, const json &value, std::size_t then = 0,
                         std::optional<std::size_t> size = std::nullopt);

// Hands the same compact text to `sink` in pieces of about `piece_bytes`
// (long runs of a large string straight from the value) instead of holding
// it whole: for a large value written out once, such as a result printed to
// a stream.
void write_compact_json(const json &value, const std::function<void(std::string_view)> &sink,
                        std::size_t piece_bytes = std::size_t(256) << 10);
