// The UTF-8 check skips ASCII in blocks; its answers must be those of a
// plain byte-by-byte reading of the same rules.
#include "core/utf8.h"

#include "core/json_text.h"
#include "net/http_exchange.h"
#include "net/multipart_upload.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

namespace {

// Byte by byte: well-formed sequences only (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool valid_by_bytes(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) len = 1, cp = c;
        else if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Every kind of sequence, well-formed or not, at every offset around the
// 16- and 32-byte steps (of both ways of checking), with ASCII (controls and DEL included) around it.
TEST(Utf8Check, SameAnswerAsByteByByteAtEveryOffset) {
    const std::string pieces[] = {
        "é", "中", "😀", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", std::string(1, '\0'), "\x7f", "\x01",
        // not well-formed
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8", "\xFF", "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xC3\x28",
    };
    for (const std::string &piece : pieces) {
        for (size_t before = 0; before < 70; ++before) {
            for (size_t after : {size_t(0), size_t(1), size_t(15), size_t(33)}) {
                const std::string text = std::string(before, 'a') + piece + std::string(after, '\n');
                ASSERT_EQ(is_valid_utf8(text), valid_by_bytes(text))
                    << "piece " << testing::PrintToString(piece) << " after " << before << " bytes";
                ASSERT_EQ(is_valid_utf8_narrow(text), valid_by_bytes(text))
                    << "piece " << testing::PrintToString(piece) << " after " << before << " bytes, narrow";
            }
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string(1000, 'a') + "é" + std::string(1000, 'b')));
    EXPECT_FALSE(is_valid_utf8(std::string(1000, 'a') + "\xFF" + std::string(1000, 'b')));
}

// Texts long enough for the block-wise check, made of random runs of
// well-formed and broken sequences: every answer as byte by byte.
TEST(Utf8Check, RandomTextsGetTheByteByByteAnswer) {
    const std::string pieces[] = {
        "a", "Hello, world. ", "\t\"", "é", "ß", "中", "😀", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80",
        // not well-formed
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8", "\xFF", "\xC3", "\xE4\xB8", "\xF0\x9F\x98",
    };
    const size_t good = 13;
    std::mt19937 random(27);
    size_t valid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t length = 64 + random() % 200;
        // Mostly well-formed pieces, so that many texts are valid.
        const bool clean = random() % 2 == 0;
        while (text.size() < length) {
            const size_t pick = random() % (clean ? good : std::size(pieces) * 8);
            text += pieces[pick < std::size(pieces) ? pick : pick % good];
        }
        if (!clean && random() % 3 == 0) text.resize(text.size() - 1 - random() % 3);
        const bool expected = valid_by_bytes(text);
        valid += expected;
        ASSERT_EQ(is_valid_utf8(text), expected) << testing::PrintToString(text);
        ASSERT_EQ(is_valid_utf8_narrow(text), expected) << testing::PrintToString(text) << ", narrow";
    }
    EXPECT_GT(valid, 5000u);
}

TEST(Utf8Check, LossyTextReplacesOnlyTheBadBytes) {
    EXPECT_EQ(lossy_utf8(std::string(40, 'a') + "\xFF" + "é"), std::string(40, 'a') + "\xEF\xBF\xBD" + "é");
    EXPECT_EQ(lossy_utf8("plain"), "plain");
    // Child output goes through this too: a byte order mark is text like
    // any other and stays, and a cut sequence is one U+FFFD.
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"\xEF\xBB\xBF" "ab", "\xEF\xBB\xBF" "ab"},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"x\xE4\xB8", "x\xEF\xBF\xBD"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto &c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

}  // namespace

// One rule wherever bytes from outside become text: each sequence that is
// not UTF-8 (a lead byte with the continuation bytes that fit it so far, or
// a byte that starts nothing) is one U+FFFD. Every path that replaces gives
// the same text for the same bytes.
TEST(Utf8OneRule, EveryPathReplacesEachBadSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"\xFF", r},
        {"\x80", r},
        {"\x80\x80", r + r},
        {"\xC3", r},
        {"\xC3" "A", r + "A"},
        {"\xE4\xB8", r},
        {"\xE4\xB8" "A", r + "A"},
        {"\xE4\xB8\xE4\xB8\xAD", r + "\xE4\xB8\xAD"},
        {"\xF0\x9F\x98", r},
        {"\xF0\x9F\x98" "A", r + "A"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xE0\x80\x80", r + r + r},         // overlong
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF5", r},
        {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
        {"a\xE4\xB8\xAD" "b", "a\xE4\xB8\xAD" "b"},
    };
    for (const auto &c : cases) {
        const std::string long_bytes = std::string(100, 'x') + c.bytes;
        const std::string long_text = std::string(100, 'x') + c.text;
        for (const auto &[bytes, text] : {std::pair{c.bytes, c.text}, std::pair{long_bytes, long_text}}) {
            const auto shown = testing::PrintToString(bytes);
            EXPECT_EQ(lossy_utf8(bytes), text) << shown;
            // The JSON writer, and the size the link counts for it.
            EXPECT_EQ(compact_json(json(bytes)), json(text).dump()) << shown;
            EXPECT_EQ(compact_json_size(json(bytes)), json(text).dump().size()) << shown;
            // An HTTP body read as text, and a file name sent with an upload.
            EXPECT_EQ(decode_body_text(QByteArray::fromStdString(bytes), std::nullopt), text) << shown;
            EXPECT_EQ(upload_file_name("/folder/" + bytes), text) << shown;
        }
    }
}

// One way to cut UTF-8 text: never inside a character.
TEST(Utf8OneRule, CutsAtACharacterEdge) {
    const std::string text = "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a b é 中 😀 z
    const size_t expected[] = {0, 1, 2, 2, 4, 4, 4, 7, 7, 7, 7, 11, 12, 12};
    for (size_t at = 0; at < std::size(expected); ++at)
        EXPECT_EQ(utf8_cut(text, at), expected[at]) << "at " << at;
    // Bytes that are not UTF-8 at the cut are cut where asked.
    EXPECT_EQ(utf8_cut("\x80\x80\x80\x80\x80", 4), 4u);
    EXPECT_EQ(utf8_cut("a\xFF", 2), 2u);
}
