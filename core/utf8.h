#pragma once
// Text helpers for bytes from outside: tool output, environment variables,
// file names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The same check as processors without AVX2 make it (sixteen bytes a step
// where they have SSSE3): the tests hold both ways to the same answers.
bool is_valid_utf8_narrow(std::string_view s);

// The text of a byte string: each byte that starts no valid UTF-8 sequence
// becomes U+FFFD.
std::string lossy_utf8(std::string_view s);

// Without leading and trailing ASCII white space.
std::string trim(std::string_view s);

// Reads an unsigned 32-bit decimal number (one leading "+" allowed).
std::optional<uint32_t> parse_decimal_u32(std::string_view s);
