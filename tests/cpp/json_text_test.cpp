// The fast compact writer must give the library's exact bytes.
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <variant>
#include <vector>

namespace {

std::string library_text(const json &v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The text write_compact_json hands out, joined; every piece must be non-empty.
std::string written_text(const json &v, size_t piece_bytes) {
    std::string out;
    bool empty_piece = false;
    write_compact_json(v, [&](std::string_view piece) {
        empty_piece = empty_piece || piece.empty();
        out.append(piece);
    }, piece_bytes);
    EXPECT_FALSE(empty_piece);
    return out;
}

// Piece sizes: smaller than most escapes and strings, odd, and the default.
const size_t kPieceSizes[] = {16, 23, 256u << 10};

struct Case {
    const char *name;
    json value;
};

class CompactJson : public ::testing::TestWithParam<Case> {};

TEST_P(CompactJson, SameBytesAsTheLibrary) {
    const json &v = GetParam().value;
    EXPECT_EQ(compact_json(v), library_text(v));
    for (size_t piece : kPieceSizes) EXPECT_EQ(written_text(v, piece), library_text(v)) << "pieces of " << piece;
}

std::string all_bytes_below(int n) {
    std::string s;
    for (int c = 0; c < n; ++c) s.push_back(char(c));
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Values, CompactJson,
    ::testing::Values(
        Case{"plain", json("hello")},
        Case{"controls", json(all_bytes_below(0x20))},
        Case{"ascii_and_del", json(all_bytes_below(0x80))},
        Case{"quotes_backslashes", json("a\"b\\c\"\\")},
        Case{"multibyte", json("é 中文 😀 \xEF\xBF\xBF")},
        Case{"four_byte_characters", json("\xF0\x9D\x84\x9E\xF0\x90\x8D\x88\xF4\x8F\xBF\xBF\"\xF0\x9F\x98\x80\t")},
        Case{"line_of_every_kind", json("\"Quoted\"\tcol\\umn\x01 café 日本 𝄞 \x1f\x7f\r\n")},
        Case{"invalid_after_escapes", json(std::string("\"\t\\\x01\xFF\xC3\"\xE4\xB8\n\xF0\x9F\x98"))},
        Case{"nul_inside", json(std::string("a\0b", 3))},
        Case{"invalid_utf8", json(std::string("ok \xC3\x28 \xFF \xED\xA0\x80 \xF0\x9F end"))},
        Case{"truncated_at_end", json(std::string("tail \xE4\xB8"))},
        Case{"numbers", json::parse(R"([0,-1,18446744073709551615,-9223372036854775808,1.5,1e300,-0.0,3.141592653589793])")},
        Case{"literals", json::parse(R"([true,false,null])")},
        Case{"empties", json::parse(R"({"a":{},"b":[],"c":""})")},
        Case{"keys_escaped_and_sorted", json::parse(R"({"z\n":1,"a\"":{"y":[1,{"x":"\t"}]},"\u00e9":2})")},
        Case{"invalid_key", json::object({{std::string("k\xFF"), 1}})},
        Case{"result_shape", json::parse(R"({"commandId":"c","data":{"content":"line\nline","path":"/p","size":10},"success":true})")}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

std::string library_text(const ojson &v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// Envelopes written member by member: each member's key, then its value's
// library text (bad UTF-8 replaced), in the order given; a record keeps its
// fields' order, a member without a value is left out.
TEST(CompactJsonObject, MembersInTheirOrderEachValueAsTheLibraryWritesIt) {
    ojson record = ojson::object();
    record["zeta"] = std::string("bad \xFF \xE4\xB8");
    record["alpha"] = ojson::array({1, "\x1f"});
    const std::variant<json, ojson> values[] = {
        json(nullptr),
        json(std::string("caf\xC3\xA9 \xC3\x28 \"q\"")),
        json::parse(R"({"b":[1,{"y":"\t"}],"a":"x"})"),
        json::object({{std::string("k\xFF"), std::string(3000, 'x') + "\xFF"}}),
        record,
    };
    const json ids[] = {json(1000301), json(std::string("id \xFE")), json::parse(R"({"n":[1.5,-0.0]})")};
    for (const json &id : ids) {
        for (const auto &value : values) {
            const std::string text = std::visit([](const auto &v) { return library_text(v); }, value);
            const json ok = true;
            EXPECT_EQ(compact_json_object({{"callId", id}, {"ok", ok}, {"value", value}}),
                      "{\"callId\":" + library_text(id) + ",\"ok\":true,\"value\":" + text + "}");
            const json *absent = nullptr;
            EXPECT_EQ(compact_json_object({{"id", absent}, {"ok", value}}), "{\"ok\":" + text + "}");
            EXPECT_EQ(compact_json_object({{"id", &id}, {"ok", value}}),
                      "{\"id\":" + library_text(id) + ",\"ok\":" + text + "}");
        }
    }
    EXPECT_EQ(compact_json_object({}), "{}");
}

// Each awkward character at every position around the 8- and 16-byte steps.
TEST(CompactJsonPositions, EveryOffsetOfEveryKindOfCharacter) {
    const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "é", "中", "😀",
                                    "\xFF", "\xC3", "\xE4\xB8"};
    for (const std::string &special : specials) {
        // Short texts, and long ones (checked whole before they are escaped).
        for (size_t before = 0; before < 40; ++before) {
            for (size_t lead : {size_t(0), size_t(300)}) {
            const std::string text =
                std::string(lead + before, 'a') + special + "\t" + std::string(37 - before % 37, 'b') + "\"";
            const json v(text);
            ASSERT_EQ(compact_json(v), library_text(v)) << "offset " << before;
            for (size_t piece : kPieceSizes)
                ASSERT_EQ(written_text(v, piece), library_text(v)) << "offset " << before << ", pieces of " << piece;
            }
        }
    }
}

// Every way eight bytes can hold escapes: for each set of positions, the
// escapes there of one kind (two-byte ones, six-byte ones, or both mixed),
// next to bytes of every length; in long texts (escaped sixteen bytes a
// step) at every offset from a step's start.
TEST(CompactJsonPositions, EverySetOfEscapesAmongEightBytes) {
    const std::string kinds[][3] = {
        {"\"", "\\", "\t"},
        {"\n", "\r", "\b"},
        {std::string(1, '\0'), "\x01", "\x1f"},
        {"\f", "\x02", "\\"},
    };
    const std::string plain[] = {"a", "\x7f", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9D\x84\x9E"};
    for (size_t shift = 0; shift < 16; shift += 5) {
        for (const auto &kind : kinds) {
            std::string text(300 + shift, 'p');
            for (unsigned set = 0; set < 256; ++set) {
                for (unsigned k = 0; k < 8; ++k)
                    text += (set >> k) & 1 ? kind[(set + k) % 3] : plain[(set + k) % std::size(plain)];
            }
            const json v(text);
            ASSERT_EQ(compact_json(v), library_text(v)) << "shift " << shift << ", kind " << kind[0];
            ASSERT_EQ(compact_json_size(v), library_text(v).size()) << "shift " << shift;
            for (size_t piece : kPieceSizes)
                ASSERT_EQ(written_text(v, piece), library_text(v)) << "shift " << shift << ", pieces of " << piece;
        }
    }
}

// Runs of escapes and characters of two to four bytes across the places
// where the writer cuts a long text (its steps of sixteen bytes, its
// segments of 4 KiB and checks of 16 KiB, and the pieces handed out), and
// a sequence that is not UTF-8 right after escapes: the rest replaced the
// library's way.
TEST(CompactJsonLarge, EscapeRunsAndCharactersAcrossEveryCut) {
    const std::string runs[] = {std::string(40, '"'), std::string(40, '\\'), std::string(40, '\x01'),
                                "\t\"\\\n\x1f\r\b\f\x7f\"\\", std::string(13, '\t') + "\xF0\x9F\x98\x80",
                                "\xE6\x97\xA5\xE6\x9C\xAC\x01\x02\xF0\x9D\x84\x9E\"\t"};
    const std::string bad[] = {"", "\xFF", "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xED\xA0\x80"};
    for (size_t cut : {size_t(4096), size_t(16384), size_t(65536)}) {
        for (const std::string &run : runs) {
            for (const std::string &after : bad) {
                for (size_t back : {size_t(1), size_t(3), size_t(15), size_t(29)}) {
                    std::string text(cut - back, 'x');
                    text += run + after + "\"tail\t" + std::string(500, 'y') + "\xC3\xA9";
                    const json v = {{"content", text}};
                    ASSERT_EQ(compact_json(v), library_text(v)) << "cut " << cut << ", back " << back;
                    ASSERT_EQ(compact_json_size(v), library_text(v).size()) << "cut " << cut;
                    for (size_t piece : {size_t(23), cut, size_t(256) << 10})
                        ASSERT_EQ(written_text(v, piece), library_text(v)) << "cut " << cut << ", back " << back;
                }
            }
        }
    }
}

TEST(CompactJsonLarge, FiftyMegabytesOfTextComeOutWhole) {
    std::string text;
    const std::string line = "the quick brown fox \"jumps\" over the lazy dog\t0123456789\n";
    while (text.size() < 50u * 1024 * 1024) text += line;
    const json v = {{"content", text}};
    const std::string out = compact_json(v);
    EXPECT_EQ(out, library_text(v));
    EXPECT_EQ(json::parse(out)["content"], text);
    EXPECT_EQ(written_text(v, 256u << 10), out);
}

// Long texts of many blocks: characters of every length, escapes, runs
// without escapes around the length that goes out straight, and sometimes a
// bad sequence anywhere, the rest then replaced the library's way.
TEST(CompactJsonLarge, LongMixedTextsSameBytesAsTheLibrary) {
    const std::string pieces[] = {"a", "word ", "\"", "\\", "\t", "\n", std::string(1, '\0'), "\x1f", "\x7f",
                                  "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "caf\xC3\xA9 \"x\"\t"};
    const std::string bad[] = {"\xFF", "\x80", "\xC3", "\xE4\xB8", "\xED\xA0\x80", "\xF0\x9F\x98"};
    std::mt19937 random(27);
    for (int round = 0; round < 24; ++round) {
        std::string text;
        const size_t length = 20000 + random() % 60000;
        while (text.size() < length) {
            if (random() % 16 == 0)
                text.append(900 + random() % 3000, 'x');
            else
                text += pieces[random() % std::size(pieces)];
        }
        if (round % 3 == 1) text.insert(random() % text.size(), bad[random() % std::size(bad)]);
        if (round % 6 == 2) text += bad[random() % std::size(bad)];
        const json v = {{"content", text}, {"n", round}};
        ASSERT_EQ(compact_json(v), library_text(v)) << "round " << round;
        // Exact for a text of UTF-8.
        if (round % 3 == 0) {
            ASSERT_EQ(compact_json_size(json(text)), library_text(json(text)).size()) << "round " << round;
        }
        for (size_t piece : kPieceSizes) ASSERT_EQ(written_text(v, piece), library_text(v)) << "round " << round;
    }
}

// The size the link's guard counts is the size the writer writes, for
// every value: random trees of every type, keys and texts with control
// characters, letters beyond ASCII and bytes that are not UTF-8 (each
// replaced by U+FFFD), short and long.
TEST(CompactJsonSize, EqualsTheWrittenSizeForRandomValues) {
    const std::string pieces[] = {"a", "word", "\"", "\\", "\t", "\n", "\b", "\f", "\r", std::string(1, '\0'), "\x01",
                                  "\x1f", "\x7f", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xFF", "\x80",
                                  "\xC3", "\xE4\xB8", "\xED\xA0\x80", "\xF0\x9F\x98", "\xC0\xAF", "\xF4\x90\x80\x80",
                                  "\xE0\x80", "\xF5"};
    std::mt19937 random(38);
    const auto text = [&](size_t most) {
        std::string s;
        const size_t length = random() % (most + 1);
        while (s.size() < length) {
            if (random() % 40 == 0)
                s.append(random() % 700, 'x');
            else
                s += pieces[random() % std::size(pieces)];
        }
        return s;
    };
    std::function<json(int)> value = [&](int depth) -> json {
        switch (random() % (depth > 3 ? 7 : 9)) {
        case 0: return nullptr;
        case 1: return random() % 2 == 0;
        case 2: return std::int64_t(random()) * (random() % 2 ? -1 : 1) * std::int64_t(random() % 100000);
        case 3: return std::uint64_t(random()) << (random() % 32);
        case 4: {
            const double values[] = {0.0, -0.0, 1.5, 1e300, -2.5e-300, 3.141592653589793, 1e21, 123456.789};
            return values[random() % std::size(values)];
        }
        case 5:
        case 6: return text(random() % 8 == 0 ? 3000 : 40);
        case 7: {
            json a = json::array();
            for (size_t n = random() % 6; n > 0; --n) a.push_back(value(depth + 1));
            return a;
        }
        default: {
            json o = json::object();
            for (size_t n = random() % 6; n > 0; --n) o[text(20)] = value(depth + 1);
            return o;
        }
        }
    };
    for (int round = 0; round < 3000; ++round) {
        const json v = value(0);
        ASSERT_EQ(compact_json_size(v), compact_json(v).size()) << "round " << round << ": " << library_text(v).substr(0, 200);
        ASSERT_EQ(compact_json_size(v), library_text(v).size()) << "round " << round;
    }
}

// The cases that were miscounted: escaped keys, replaced bytes, containers.
TEST(CompactJsonSize, KeysReplacedBytesAndContainers) {
    const json values[] = {
        json::object({{std::string(1000, '\x01'), 1}}),
        json(std::string(1000, '\xFF')),
        json::parse("[1,2,3]"),
        json::parse(R"({"a":[true,false,null,-12,1.25,{"b":{}}],"c":[]})"),
        json(std::string(300, 'x') + "\xE4\xB8" + std::string(300, 'y')),
        json(std::string(5000, '\x01') + "\xC3\xA9\xFF"),
    };
    for (const json &v : values) EXPECT_EQ(compact_json_size(v), library_text(v).size()) << library_text(v).substr(0, 200);
}

// A string longer than a piece with nothing to escape goes out in one piece
// straight from the value; the bytes around it are unchanged.
TEST(CompactJsonPieces, LongPlainRunAndInvalidTextAfterIt) {
    const json v = {{"a", std::string(100000, 'x')}, {"b", std::string("bad \xFF byte")}, {"c", {1, "\x1f"}}};
    std::vector<size_t> sizes;
    std::string out;
    write_compact_json(v, [&](std::string_view piece) {
        sizes.push_back(piece.size());
        out.append(piece);
    }, 4096);
    EXPECT_EQ(out, library_text(v));
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), size_t(100000)), sizes.end());
}

}  // namespace
