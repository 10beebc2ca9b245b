#include "core/json_text.h"

#include "core/huge_pages.h"
#include "core/utf8.h"

#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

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

// How one byte is written inside a quoted text: the byte itself, or its
// escape (two bytes for the named ones, six for the other control
// characters). Eight bytes per entry, so an escape is one store.
struct Escape {
    char text[7];
    unsigned char grow;  // bytes beyond the one it replaces
};

constexpr Escape make_escape(unsigned char c) {
    constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
    case '"': return {{'\\', '"'}, 1};
    case '\\': return {{'\\', '\\'}, 1};
    case '\b': return {{'\\', 'b'}, 1};
    case '\f': return {{'\\', 'f'}, 1};
    case '\n': return {{'\\', 'n'}, 1};
    case '\r': return {{'\\', 'r'}, 1};
    case '\t': return {{'\\', 't'}, 1};
    default:
        if (c < 0x20) return {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]}, 5};
        return {{char(c)}, 0};
    }
}

struct EscapeTable {
    Escape e[256];
    constexpr EscapeTable() : e{} {
        for (int c = 0; c < 256; ++c) e[c] = make_escape(static_cast<unsigned char>(c));
    }
};

constexpr EscapeTable kEscapes;

inline const Escape &escape_of(unsigned char c) { return kEscapes.e[c]; }

#if defined(__SSE2__)
// Escapes the sixteen bytes `v` (at `p`, with the bytes to escape marked in
// `mask`) into `to` and answers the bytes written: the bytes are stored
// whole, and each escape written over its byte from the table, the bytes
// after it stored again from the text (read up to 31 bytes on, so `p + 32`
// must lie within it). `at` becomes the index after the last escape.
inline char *escape_by_table(const char *p, __m128i v, unsigned mask, char *to, unsigned &at) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
    at = 0;
    do {
        const unsigned k = unsigned(__builtin_ctz(mask));
        to += k - at;
        const Escape &e = escape_of(static_cast<unsigned char>(p[k]));
        std::memcpy(to, e.text, 8);
        to += 1 + e.grow;
        at = k + 1;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)));
        mask &= mask - 1;
    } while (mask != 0);
    return to + (16 - at);
}

// escape_steps_ssse3 (below) for processors without byte shuffles: every
// sixteen bytes holding an escape are written by escape_by_table, so the
// steps stop 32 bytes before the text's end.
inline bool escape_steps_sse2(const char *p, size_t n, size_t &i, size_t limit, char *&to, size_t &run,
                              size_t straight) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below = _mm_set1_epi8(0x1F);
    while (i + 16 <= limit && i + 32 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, below), below),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        const unsigned mask = unsigned(_mm_movemask_epi8(hit));
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
            i += 16;
            to += 16;
            if (i - run > straight) return true;
            continue;
        }
        unsigned at = 0;
        to = escape_by_table(p + i, v, mask, to, at);
        run = i + at;
        i += 16;
    }
    return false;
}
#endif

#if defined(__x86_64__)
// For each set of bytes to escape among eight (a bit each), the shuffle
// that spreads the eight out and puts a backslash (index 8) before each of
// them; what follows the 8 + n bytes is left zero.
struct SpreadTable {
    alignas(16) unsigned char m[256][16];
    constexpr SpreadTable() : m{} {
        for (int mask = 0; mask < 256; ++mask) {
            int out = 0;
            for (int k = 0; k < 8; ++k) {
                if (mask & (1 << k)) m[mask][out++] = 8;
                m[mask][out++] = static_cast<unsigned char>(k);
            }
            for (; out < 16; ++out) m[mask][out] = 0x80;
        }
    }
};

constexpr SpreadTable kSpread;

// Writes the eight bytes at `p` with those in `mask` escaped by the table;
// reads up to 16 bytes from `p`. Answers where the next bytes go.
inline char *escape8_by_table(const char *p, unsigned mask, char *to) {
    std::memcpy(to, p, 8);
    unsigned at = 0;
    while (mask != 0) {
        const unsigned k = unsigned(__builtin_ctz(mask));
        to += k - at;
        const Escape &e = escape_of(static_cast<unsigned char>(p[k]));
        std::memcpy(to, e.text, 8);
        to += 1 + e.grow;
        at = k + 1;
        std::memcpy(to, p + at, 8);
        mask &= mask - 1;
    }
    return to + (8 - at);
}

// Writes eight bytes (the low half of `letters`, each byte to escape
// already its escape's letter) with a backslash before each of those in
// `mask`; answers where the next bytes go.
__attribute__((target("ssse3,popcnt"))) inline char *spread8(__m128i letters, unsigned mask, char *to) {
    const __m128i with_backslash = _mm_unpacklo_epi64(letters, _mm_set1_epi8('\\'));
    const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i *>(kSpread.m[mask]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_shuffle_epi8(with_backslash, spread));
    return to + 8 + __builtin_popcount(mask);
}

// Escapes [i, limit) of the checked text `p` into `to`, sixteen
// bytes a step, while whole steps fit; stops early when the run without
// escapes that ends at `i` (from `run`) grows beyond `straight` bytes and
// then answers true. Sixteen bytes whose escapes all take two bytes (the
// quote, the backslash and \b \t \n \f \r: nearly all escapes of ordinary
// text) are spread by a byte shuffle, their letters from a second one; the
// table is consulted only for eight bytes holding another control
// character.
__attribute__((target("ssse3,popcnt"))) bool escape_steps_ssse3(const char *p, size_t &i, size_t limit, char *&to,
                                                                size_t &run, size_t straight) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // The letter of each two-byte control character by its value; zero for
    // the others (below 0x10).
    const __m128i letter_of = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
    const __m128i zero = _mm_setzero_si128();
    char *out = to;
    size_t at_i = i;
    size_t run_from = run;
    bool long_run = false;
    while (at_i + 16 <= limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at_i));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below), below);
        const __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        const unsigned mask = unsigned(_mm_movemask_epi8(hit));
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
            at_i += 16;
            out += 16;
            if (at_i - run_from > straight) {
                long_run = true;
                break;
            }
            continue;
        }
        // A two-byte control character is below 0x10 and has a letter.
        const __m128i letters = _mm_shuffle_epi8(letter_of, v);
        const __m128i below_16 = _mm_cmpeq_epi8(_mm_max_epu8(v, nibble), nibble);
        const __m128i short_control = _mm_andnot_si128(_mm_cmpeq_epi8(letters, zero), below_16);
        const unsigned long_mask = unsigned(_mm_movemask_epi8(_mm_andnot_si128(short_control, control)));
        const __m128i text = _mm_or_si128(_mm_andnot_si128(control, v), _mm_and_si128(control, letters));
        if (long_mask == 0) {
            out = spread8(text, mask & 0xFF, out);
            out = spread8(_mm_srli_si128(text, 8), mask >> 8, out);
        } else {
            // Six-byte escapes: the eight bytes holding one go by the table.
            alignas(16) char bytes[32];
            _mm_store_si128(reinterpret_cast<__m128i *>(bytes), v);
            _mm_store_si128(reinterpret_cast<__m128i *>(bytes + 16), zero);
            out = (long_mask & 0xFF) == 0 ? spread8(text, mask & 0xFF, out) : escape8_by_table(bytes, mask & 0xFF, out);
            out = (long_mask >> 8) == 0 ? spread8(_mm_srli_si128(text, 8), mask >> 8, out)
                                        : escape8_by_table(bytes + 8, mask >> 8, out);
        }
        run_from = at_i + size_t(32 - __builtin_clz(mask));
        at_i += 16;
    }
    i = at_i;
    to = out;
    run = run_from;
    return long_run;
}

bool has_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return yes;
}
#endif

#if defined(__x86_64__)
// quoted_size's count of the escapes in [0, n - n % 32) of `p`, 32 bytes a
// step (AVX2): `extra` gets the bytes the escapes add, `high` every byte
// ORed in (its top bit tells of bytes beyond ASCII). Answers the bytes
// counted.
__attribute__((target("avx2"))) inline size_t lanes_sum(__m256i counts) {
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return size_t(_mm_cvtsi128_si64(both)) + size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)));
}

__attribute__((target("avx2"))) size_t count_escapes_avx2(const char *p, size_t n, size_t &extra, unsigned &high) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i below = _mm256_set1_epi8(0x1F);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // Nonzero for the control characters written with a letter (\b \t \n
    // \f \r), by their value below 0x10.
    const __m256i lettered = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0);
    const __m256i zero = _mm256_setzero_si256();
    __m256i any = zero;
    size_t i = 0;
    size_t added = 0;
    while (i + 32 <= n) {
        // Per byte lane, the escapes met (each adds one byte) and those of
        // six bytes (four more), added up before a lane can overflow.
        __m256i escapes = zero, long_escapes = zero;
        for (int step = 0; step < 255 && i + 32 <= n; ++step, i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
            any = _mm256_or_si256(any, v);
            const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(v, below), below);
            const __m256i all = _mm256_or_si256(
                control, _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)));
            if (_mm256_testz_si256(all, all)) continue;
            const __m256i below_16 = _mm256_cmpeq_epi8(_mm256_max_epu8(v, nibble), nibble);
            const __m256i short_control =
                _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(lettered, v), zero), below_16);
            escapes = _mm256_sub_epi8(escapes, all);
            long_escapes = _mm256_sub_epi8(long_escapes, _mm256_andnot_si256(short_control, control));
        }
        added += lanes_sum(escapes) + 4 * lanes_sum(long_escapes);
    }
    extra = added;
    high = unsigned(_mm256_movemask_epi8(any));
    return i;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Size of the quoted, escaped text of `s` read as UTF-8; `beyond_ascii`
// tells whether any byte is 0x80 or above (only then can the text hold a
// sequence that is not UTF-8, which the writer replaces). Where the
// processor has SSE2 the escapes of sixteen bytes are counted at once.
size_t quoted_size(std::string_view s, bool &beyond_ascii) {
    const char *p = s.data();
    const size_t n = s.size();
    size_t size = 2 + n;
    size_t i = 0;
    unsigned high = 0;
#if defined(__x86_64__)
    if (n >= 64 && has_avx2()) {
        size_t extra = 0;
        i = count_escapes_avx2(p, n, extra, high);
        size += extra;
    }
#endif
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;  // every byte ORed in: its top bits tell of bytes beyond ASCII
    // Per byte lane, how many escapes it met (each adds one byte) and how
    // many of them take six bytes (four more); added up every 255 steps,
    // before a lane can overflow.
    while (i + 16 <= n) {
        __m128i escapes = zero, long_escapes = zero;
        for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            any = _mm_or_si128(any, v);
            const __m128i named = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
            const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below), below);
            const __m128i all = _mm_or_si128(named, control);
            if (_mm_movemask_epi8(all) == 0) continue;
            // \b \t \n \f \r take two bytes like the quote and the
            // backslash, every other control character six.
            const __m128i short_controls = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\b')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\f'))),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
            escapes = _mm_sub_epi8(escapes, all);
            long_escapes = _mm_sub_epi8(long_escapes, _mm_andnot_si128(short_controls, control));
        }
        const auto lanes_sum = [zero](__m128i counts) {
            const __m128i sums = _mm_sad_epu8(counts, zero);
            return size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
        };
        size += lanes_sum(escapes) + 4 * lanes_sum(long_escapes);
    }
    high |= unsigned(_mm_movemask_epi8(any));
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        size += escape_of(c).grow;
        high |= c & 0x80;
    }
    beyond_ascii = high != 0;
    return size;
}

// Size of the quoted text of a string that is not UTF-8 throughout, byte by
// byte: each sequence that is not UTF-8 is written as U+FFFD (three bytes).
size_t replaced_quoted_size(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    size_t size = 2;
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            size += size_t(1) + escape_of(c).grow;
            ++i;
            continue;
        }
        const size_t len = utf8_sequence_length(p + i, n - i);
        if (len != 0) {
            size += len;
            i += len;
        } else {
            size += 3;
            i += utf8_invalid_length(p + i, n - i);
        }
    }
    return size;
}

// Size of the text the writer makes of a string: quoted, escaped, and with
// bytes that are not UTF-8 replaced. A text beyond ASCII is checked whole
// first (a text of UTF-8, the usual case, is counted in one pass).
size_t string_size(const std::string &s) {
    constexpr size_t kBlock = 32 << 10;  // counted, then checked while in the cache
    const char *p = s.data();
    const size_t n = s.size();
    size_t size = 2;
    for (size_t at = 0; at < n;) {
        size_t end = n;
        if (n - at > kBlock) {
            // A block ends before the first byte of a character (or after
            // three continuation bytes, where the text is not UTF-8 anyway).
            end = at + utf8_cut(std::string_view(p + at, n - at), kBlock);
        }
        const std::string_view block(p + at, end - at);
        bool beyond_ascii = false;
        size += quoted_size(block, beyond_ascii) - 2;
        if (beyond_ascii && !is_valid_utf8(block)) return replaced_quoted_size(s);
        at = end;
    }
    return size;
}

size_t decimal_size(uint64_t u) {
    size_t digits = 1;
    while (u >= 10) {
        u /= 10;
        ++digits;
    }
    return digits;
}

// Bytes of the compact text of `v`: exactly what append_value writes.
template <class Json>
size_t text_size(const Json &v) {
    switch (v.type()) {
    case json::value_t::string: return string_size(v.template get_ref<const std::string &>());
    case json::value_t::object: {
        size_t n = 2;
        size_t members = 0;
        for (auto it = v.begin(); it != v.end(); ++it, ++members) n += string_size(it.key()) + 1 + text_size(it.value());
        return n + (members > 0 ? members - 1 : 0);
    }
    case json::value_t::array: {
        size_t n = 2;
        for (const auto &e : v) n += text_size(e);
        return n + (v.empty() ? 0 : v.size() - 1);
    }
    case json::value_t::null: return 4;
    case json::value_t::boolean: return v.template get<bool>() ? 4 : 5;
    case json::value_t::number_unsigned: return decimal_size(v.template get<uint64_t>());
    case json::value_t::number_integer: {
        const int64_t i = v.template get<int64_t>();
        return i < 0 ? 1 + decimal_size(uint64_t(0) - uint64_t(i)) : decimal_size(uint64_t(i));
    }
    default: return v.dump(-1, ' ', false, json::error_handler_t::replace).size();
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

// Appends the escaped characters of `s` from `from` (no quotes), checking
// the text as it goes, up to the first sequence that is not UTF-8, whose
// start is answered (`s.size()` when there is none).
template <class Out>
size_t append_checked(Out &out, const std::string &s, size_t from) {
    const char *p = s.data();
    const size_t n = s.size();
    Gather<Out> g(out);
    size_t run = from;
    size_t i = from;
    for (;;) {
        i = next_stop<true>(p, i, n);
        if (i == n) break;
        const auto c = static_cast<unsigned char>(p[i]);
        if (c >= 0x80) {
            const size_t len = utf8_sequence_length(reinterpret_cast<const unsigned char *>(p + i), n - i);
            if (len == 0) {
                g.put(p + run, i - run);
                return i;
            }
            i += len;
            continue;
        }
        g.put(p + run, i - run);
        run = ++i;
        const Escape &e = escape_of(c);
        g.put(e.text, size_t(1) + e.grow);
    }
    g.put(p + run, n - run);
    return n;
}

// Appends the escaped characters of the longest start of `s` that is UTF-8
// as far as blocks of it go, and answers where it stopped (`s.size()` when
// the text is UTF-8 throughout; otherwise the start of the first block that
// is not, a character boundary). Each block is checked just before it is
// escaped, while it is in the cache. Escaping goes sixteen bytes a step
// (escape_steps_ssse3): bytes that need no escape are stored as they are,
// sixteen at a time; a run without escapes longer than `kStraight` goes out
// straight from where it lies.
template <class Out>
size_t append_valid_start(Out &out, const std::string &s) {
    constexpr size_t kBlock = 16 << 10;   // bytes checked at a time
    constexpr size_t kSegment = 4 << 10;  // bytes escaped at a time (6x as many out at most)
    constexpr size_t kStraight = 1024;
    const char *p = s.data();
    const size_t n = s.size();
    const size_t room_bytes = std::min<size_t>(256 << 10, 6 * n + 16);
    std::unique_ptr<char[]> room(new char[room_bytes]);
    char *const base = room.get();
    char *to = base;
    size_t checked = 0;  // [0, checked) is UTF-8
    size_t i = 0;
    size_t run = 0;  // start of the run without escapes that ends at `i`, as far as `room` holds it

    // Checks blocks until at least `want`; false at the first that is not
    // UTF-8. A block ends before the first byte of a character (or after
    // three continuation bytes, when the text is not UTF-8 there anyway).
    const auto check_to = [&](size_t want) {
        while (checked < want) {
            size_t end = n;
            if (n - checked > kBlock) {
                end = checked + utf8_cut(std::string_view(p + checked, n - checked), kBlock);
            }
            if (!is_valid_utf8(std::string_view(p + checked, end - checked))) return false;
            checked = end;
        }
        return true;
    };
    const auto flush = [&]() {
        if (to != base) out.append(base, size_t(to - base));
        to = base;
        run = i;
    };
    // The run from `run` is long: it goes out whole from the text (as far
    // as the text is UTF-8), without the part already copied.
    const auto straight = [&]() {
        to -= i - run;
        size_t end = next_stop<false>(p, i, n);
        if (!check_to(end)) end = checked;
        if (to != base) out.append(base, size_t(to - base));
        to = base;
        out.append(p + run, end - run);
        i = run = end;
    };

    while (i < n) {
        if (i == checked && !check_to(i + 1)) break;
        const size_t limit = std::min(checked, i + kSegment);
        if (size_t(base + room_bytes - to) < 6 * (limit - i) + 16) flush();
        bool long_run = false;
#if defined(__x86_64__)
        if (has_ssse3())
            long_run = escape_steps_ssse3(p, i, limit, to, run, kStraight);
        else
#endif
#if defined(__SSE2__)
            long_run = escape_steps_sse2(p, n, i, limit, to, run, kStraight);
#endif
        if (long_run) {
            straight();
            continue;
        }
        for (; i < limit; ++i) {
            const Escape &e = escape_of(static_cast<unsigned char>(p[i]));
            std::memcpy(to, e.text, 8);
            to += 1 + e.grow;
            if (e.grow) run = i + 1;
        }
        if (i - run > kStraight) straight();
    }
    if (to != base) out.append(base, size_t(to - base));
    return i;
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
    // Long texts are checked a block at a time, each block then escaped
    // without stopping at letters beyond ASCII; the rest, from the first
    // block that is not UTF-8, and short texts byte by byte.
    const size_t from = s.size() >= kCheckFirst ? append_valid_start(out, s) : 0;
    const size_t bad = from == s.size() ? from : append_checked(out, s, from);
    if (bad == s.size()) {
        out.push_back('"');
        return;
    }
    const std::string tail = replaced_text(s.substr(bad));
    out.append(tail.data() + 1, tail.size() - 1);  // its closing quote included
}

// Text handed on in pieces of about `piece` bytes; a run of more than half
// that goes out straight from where it lies.
class PieceWriter {
public:
    PieceWriter(const std::function<void(std::string_view)> &sink, size_t piece) : sink_(sink), piece_(piece) {
        buffer_.reserve(piece);
    }
    void append(const char *p, size_t n) {
        // Large enough to go on alone: no copy.
        if (buffer_.empty() && n >= piece_ / 2) {
            sink_(std::string_view(p, n));
            return;
        }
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

template <class Out, class Json>
void append_value(Out &out, const Json &v) {
    switch (v.type()) {
    case json::value_t::string: append_string(out, v.template get_ref<const std::string &>()); return;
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
    const size_t hint = (size ? *size : text_size(value)) + then;
    out.reserve(out.size() + hint);
    prefer_huge_pages(out.data() + out.size(), hint);
    append_value(out, value);
}

std::size_t compact_json_size(const json &value) { return text_size(value); }

std::string compact_json(const json &value) {
    std::string out;
    append_compact_json(out, value);
    return out;
}

JsonMember::JsonMember(std::string_view key, const std::variant<json, ojson> &value)
    : key(key), value(std::visit([](const auto &v) -> Ref { return &v; }, value)) {}

std::string compact_json_object(std::initializer_list<JsonMember> members) {
    size_t size = 2;
    for (const JsonMember &m : members)
        if (m.present()) size += m.key.size() + 4 + std::visit([](auto v) { return text_size(*v); }, m.value);
    std::string out;
    out.reserve(size);
    prefer_huge_pages(out.data(), size);
    out.push_back('{');
    bool first = true;
    for (const JsonMember &m : members) {
        if (!m.present()) continue;
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out.append(m.key);
        out.append("\":");
        std::visit([&out](auto v) { append_value(out, *v); }, m.value);
    }
    out.push_back('}');
    return out;
}

void write_compact_json(const json &value, const std::function<void(std::string_view)> &sink, size_t piece_bytes) {
    PieceWriter out(sink, piece_bytes < 16 ? 16 : piece_bytes);
    append_value(out, value);
    out.flush();
}
