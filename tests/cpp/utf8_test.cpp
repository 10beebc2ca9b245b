// The UTF-8 check skips ASCII in blocks; its answers must be those of a
// plain byte-by-byte reading of the same rules.
#include "core/utf8.h"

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
    // any other and stays, and each byte of a cut sequence is replaced.
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"\xEF\xBB\xBF" "ab", "\xEF\xBB\xBF" "ab"},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"x\xE4\xB8", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto &c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

}  // namespace
