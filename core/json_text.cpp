#include "core/json_text.h"

#include "core/huge_pages.h"
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

size_t quoted_size(const std::string &s);

// Characters of the text: exact for the strings (a long one must not make the
// buffer grow, which would copy it whole), a guess for the rest.
size_t text_size_hint(const json &v) {
    switch (v.type()) {
    case json::value_t::string: return quoted_size(v.get_ref<const std::string &>());
    case json::value_t::object: {
        size_t n = 2;
        for (const auto &[k, e] : v.items()) n += k.size() + 4 + text_size_hint(e);
        return n;
    }
    case json::value_t::array: {
        size_t n = 2;
        for (const auto &e : v) n += 1 + text_size_hint(e);
        return n;
    }
    default: return 24;
    }
}

// The first index from `i` whose byte must be escaped (a control
// character, a quote or a backslash), or `n`; with `StopBeyondAscii` also
// every byte from 0x80 up (text still to be checked). Sixteen bytes at a
// time where the processor has SSE2.
template <bool StopBeyondAscii>
inline size_t next_stop(const char *p, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i below = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Signed, bytes from 0x80 up count as below 0x20 too; unsigned, a
        // byte is a control character when max(byte, 0x1F) is 0x1F.
        const __m128i low = StopBeyondAscii ? _mm_cmplt_epi8(v, space) : _mm_cmpeq_epi8(_mm_max_epu8(v, below), below);
        const __m128i hit = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return i + size_t(__builtin_ctz(unsigned(mask)));
        i += 16;
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || (StopBeyondAscii && c >= 0x80) || c == '"' || c == '\\') return i;
    }
    return n;
}

// Length of the valid UTF-8 sequence that starts at `p` with a byte from
// 0x80 up, or 0 when it is not one (overlong forms, surrogates and values
// above U+10FFFF are not).
inline size_t valid_sequence(const unsigned char *p, size_t left) {
    const unsigned char c = p[0];
    const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return left >= 3 && p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

// Size of the quoted, escaped text of valid UTF-8 (bad bytes grow a little
// more when replaced; the buffer then grows once).
size_t quoted_size(const std::string &s) {
    const char *p = s.data();
    const size_t n = s.size();
    size_t size = 2;
    for (size_t i = 0;;) {
        const size_t j = next_stop<false>(p, i, n);
        size += j - i;
        if (j == n) return size;
        const auto c = static_cast<unsigned char>(p[j]);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else
            size += 6;
        i = j + 1;
    }
}

// Gathers the small pieces of an escaped text (short runs, escapes) in a
// block on the stack and hands the output whole blocks; long runs go
// straight from where they lie.
template <class Out>
class Gather {
public:
    explicit Gather(Out &out) : out_(out) {}
    ~Gather() { flush(); }
    void put(const char *p, size_t n) {
        if (n > kStraight) {
            flush();
            out_.append(p, n);
            return;
        }
        if (used_ + n > sizeof block_) flush();
        std::memcpy(block_ + used_, p, n);
        used_ += n;
    }
    void flush() {
        if (used_) out_.append(block_, used_);
        used_ = 0;
    }

private:
    static constexpr size_t kStraight = 512;
    Out &out_;
    char block_[8192];
    size_t used_ = 0;
};

// Appends the escaped characters of `s` (no quotes). Text `Known` to be
// UTF-8 stops only where a byte is escaped; other text is checked as it
// goes, up to the first sequence that is not UTF-8, whose start is answered
// (`s.size()` when there is none).
template <bool Known, class Out>
size_t append_escaped(Out &out, const std::string &s) {
    static const char kHex[] = "0123456789abcdef";
    const char *p = s.data();
    const size_t n = s.size();
    Gather<Out> g(out);
    size_t run = 0;
    size_t i = 0;
    for (;;) {
        i = next_stop<!Known>(p, i, n);
        if (i == n) break;
        const auto c = static_cast<unsigned char>(p[i]);
        if (!Known && c >= 0x80) {
            const size_t len = valid_sequence(reinterpret_cast<const unsigned char *>(p + i), n - i);
            if (len == 0) {
                g.put(p + run, i - run);
                return i;
            }
            i += len;
            continue;
        }
        g.put(p + run, i - run);
        run = ++i;
        switch (c) {
        case '"': g.put("\\\"", 2); break;
        case '\\': g.put("\\\\", 2); break;
        case '\b': g.put("\\b", 2); break;
        case '\f': g.put("\\f", 2); break;
        case '\n': g.put("\\n", 2); break;
        case '\r': g.put("\\r", 2); break;
        case '\t': g.put("\\t", 2); break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            g.put(esc, sizeof esc);
        }
        }
    }
    g.put(p + run, n - run);
    return n;
}

// The library's text of a string that is not UTF-8: bad bytes replaced.
std::string replaced_text(const std::string &s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

constexpr size_t kCheckFirst = 256;

// The text of a string, escaped and checked. From the first sequence that
// is not UTF-8 on (a character boundary, where the library's reading starts
// afresh), the rest is written the library's way, bad bytes replaced.
template <class Out>
void append_string(Out &out, const std::string &s) {
    out.push_back('"');
    // Long texts are checked first, block-wise, and then escaped without
    // stopping at letters beyond ASCII.
    const size_t bad = s.size() >= kCheckFirst && is_valid_utf8(s) ? append_escaped<true>(out, s)
                                                                    : append_escaped<false>(out, s);
    if (bad == s.size()) {
        out.push_back('"');
        return;
    }
    const std::string tail = replaced_text(s.substr(bad));
    out.append(tail.data() + 1, tail.size() - 1);  // its closing quote included
}

// Text handed on in pieces of about `piece` bytes; a run longer than that
// goes out straight from where it lies.
class PieceWriter {
public:
    PieceWriter(const std::function<void(std::string_view)> &sink, size_t piece) : sink_(sink), piece_(piece) {
        buffer_.reserve(piece);
    }
    void append(const char *p, size_t n) {
        if (buffer_.size() + n > piece_) {
            flush();
            if (n >= piece_) {
                sink_(std::string_view(p, n));
                return;
            }
        }
        buffer_.append(p, n);
    }
    void push_back(char c) { append(&c, 1); }
    PieceWriter &operator+=(const std::string &s) {
        append(s.data(), s.size());
        return *this;
    }
    void flush() {
        if (buffer_.empty()) return;
        sink_(buffer_);
        buffer_.clear();
    }

private:
    const std::function<void(std::string_view)> &sink_;
    const size_t piece_;
    std::string buffer_;
};

template <class Out>
void append_value(Out &out, const json &v) {
    switch (v.type()) {
    case json::value_t::string: append_string(out, v.get_ref<const std::string &>()); return;
    case json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            append_string(out, it.key());
            out.push_back(':');
            append_value(out, it.value());
        }
        out.push_back('}');
        return;
    }
    case json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto &e : v) {
            if (!first) out.push_back(',');
            first = false;
            append_value(out, e);
        }
        out.push_back(']');
        return;
    }
    default: out += v.dump(-1, ' ', false, json::error_handler_t::replace); return;
    }
}

}  // namespace

void append_compact_json(std::string &out, const json &value, std::size_t then, std::optional<std::size_t> size) {
    const size_t hint = (size ? *size : text_size_hint(value)) + then;
    out.reserve(out.size() + hint);
    prefer_huge_pages(out.data() + out.size(), hint);
    append_value(out, value);
}

std::size_t compact_json_size(const json &value) { return text_size_hint(value); }

std::string compact_json(const json &value) {
    std::string out;
    append_compact_json(out, value);
    return out;
}

void write_compact_json(const json &value, const std::function<void(std::string_view)> &sink, size_t piece_bytes) {
    PieceWriter out(sink, piece_bytes < 16 ? 16 : piece_bytes);
    append_value(out, value);
    out.flush();
}
