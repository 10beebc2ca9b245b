#pragma once
// The one rule for reading JSON text that comes from outside the program
// (link frames, request lines, HTTP answers, files read back): arrays and
// objects nested deeper than kMaxJsonDepth are refused while parsing, so no
// later copy, dump or walk of a value can run out of stack.
#include "core/json.h"

#include <QByteArray>

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMaxJsonDepth = 512;

// True when the arrays and objects of `text` nest deeper than `limit`
// (brackets inside strings do not count). Says nothing about validity.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The value of `text`; a discarded value (is_discarded()) when the text is
// not JSON or nests too deeply. Never throws.
json read_json(std::string_view text);

// The value of `text`; throws json::parse_error when the text is not JSON
// or nests too deeply.
json read_json_or_throw(std::string_view text);

inline json read_json(const QByteArray &bytes) {
    return read_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
inline json read_json_or_throw(const QByteArray &bytes) {
    return read_json_or_throw(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
