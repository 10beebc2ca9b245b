#pragma once
// Text helpers for bytes from outside: tool output, environment variables,
// file names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The same check as processors without AVX2 make it (sixteen bytes a step
// where they have SSSE3): the tests hold both ways to the same answers.
bool is_valid_utf8_narrow(std::string_view s);

// Bytes from outside as text, the one rule everywhere (this, and the JSON
// writer for a text value that is not UTF-8, core/json_text.h): each
// sequence that is not UTF-8 becomes one U+FFFD. Such a sequence is a lead
// byte with the continuation bytes that fit it so far (the longest start of
// a valid sequence, cut short), or one byte that starts nothing: "E2 82 41"
// is U+FFFD and "A", "80 80" two U+FFFD, "ED A0 80" (a surrogate) three.
std::string lossy_utf8(std::string_view s);

// Length of the valid UTF-8 sequence at `p` (`left` bytes there, at least
// one, the first from 0x80 up), or 0 when none starts there.
std::size_t utf8_sequence_length(const unsigned char *p, std::size_t left);

// Length of the sequence that is not UTF-8 at `p`, which starts no valid
// one, by the rule above (1 to 3 bytes).
std::size_t utf8_invalid_length(const unsigned char *p, std::size_t left);

// Cutting UTF-8 text, the one way: the length of the longest start of `s`
// of at most `at` bytes that splits no character (a character that the
// cut would split is left out whole). Bytes that are not UTF-8 at the cut
// are cut where asked.
std::size_t utf8_cut(std::string_view s, std::size_t at);

// Without leading and trailing ASCII white space.
std::string trim(std::string_view s);

// Reads an unsigned 32-bit decimal number (one leading "+" allowed).
std::optional<uint32_t> parse_decimal_u32(std::string_view s);
