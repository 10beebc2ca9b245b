/*
 * Validates, repairs and cuts UTF-8 byte strings, and also trims ASCII white space and reads
 * unsigned decimal numbers. is_valid_utf8 picks, once per process, an AVX2 check for inputs of 64
 * bytes or more and otherwise hands over to is_valid_utf8_narrow, which uses SSSE3 at the same
 * size and a byte-by-byte check below it. lossy_utf8 runs the full check first and only on failure
 * walks the bytes, copying ASCII runs found by skip_ascii and valid sequences measured by
 * utf8_sequence_length, and replacing each invalid run measured by utf8_invalid_length with
 * U+FFFD.
 */
#include "core/utf8.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#include <tmmintrin.h>
#endif

namespace {

// Past the ASCII bytes from `p`: 32 and then 16 at a time where the
// processor has SSE2, eight elsewhere; the rest one by one.
inline const unsigned char *skip_ascii(const unsigned char *p, const unsigned char *end) {
#if defined(__SSE2__)
    while (end - p >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        // OR-ing both halves tests all 32 high bits at once; on a hit this loop only stops, and
        // the 16-byte loop or the byte loop below finds the exact spot.
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
        p += 32;
    }
    while (end - p >= 16) {
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        // The mask has one bit per byte, so its lowest set bit is the first non-ASCII byte: a mask
        // of 0b100 returns p + 2.
        if (high != 0) return p + __builtin_ctz(unsigned(high));
        p += 16;
    }
#else
    while (end - p >= 8) {
        uint64_t w;
        // memcpy reads the eight bytes without an unaligned or type-punned load; the mask tests
        // each byte's high bit.
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) break;
        p += 8;
    }
#endif
    while (p < end && *p < 0x80) ++p;
    return p;
}


// Each lead byte fixes the sequence length and the allowed range of the second byte; later bytes
// must be plain continuations. C0, C1, F5 and up, and a stray continuation byte (80 to BF) fall to
// the final else and fail.
bool scalar_valid_utf8(std::string_view s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            p = skip_ascii(p, end);
            if (p == end) break;
        }
        unsigned char c = *p;
        int len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) { len = 3; lo = 0xA0; }
        else if (c == 0xED) { len = 3; hi = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) len = 3;
        else if (c == 0xF0) { len = 4; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) { len = 4; hi = 0x8F; }
        else return false;
        if (end - p < len) return false;
        // The narrowed ranges reject overlong and out-of-range forms: E0 80 80 fails because 80 is
        // below A0, and the surrogate ED A0 80 fails because A0 is above 9F.
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i < len; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += len;
    }
    return true;
}


#if defined(__x86_64__)
// Sixteen bytes at a time with byte shuffles (SSSE3), or 32 with AVX2: each
// byte's high nibble and the previous byte's two nibbles select, from three
// tables, the errors that pair could be; a byte is wrong when all three
// agree. The third and fourth bytes of longer sequences are checked against
// the lead two and three bytes back.
constexpr unsigned char kTooShort = 1 << 0;     // lead or ASCII, then a lead or ASCII where a continuation was due
constexpr unsigned char kTooLong = 1 << 1;      // ASCII, then a continuation
constexpr unsigned char kOverlong3 = 1 << 2;    // 11100000 100_____
constexpr unsigned char kTooLarge = 1 << 3;     // above U+10FFFF
constexpr unsigned char kSurrogate = 1 << 4;    // 11101101 101_____
constexpr unsigned char kOverlong2 = 1 << 5;    // 1100000_ 10______
constexpr unsigned char kTooLarge1000 = 1 << 6; // above U+10FFFF, second byte 1000____
constexpr unsigned char kOverlong4 = 1 << 6;    // 11110000 1000____
constexpr unsigned char kTwoConts = 1 << 7;     // continuation after continuation (checked below)
// Every entry of kFirstLow includes these bits, so whether they fire is decided by the two
// high-nibble tables alone.
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoConts;

alignas(16) constexpr unsigned char kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr unsigned char kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
alignas(16) constexpr unsigned char kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort};
// A block that ends inside a sequence: its last byte a lead, the one before
// a lead of three or four bytes, or the third from last of four.
alignas(32) constexpr unsigned char kLastLeads[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};

// An aligned load: every table here is declared alignas(16), and kLastLeads + 16 stays on a
// 16-byte boundary because that table is aligned to 32.
inline __m128i load16(const unsigned char *table) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(table));
}

// prev keeps the last block so the next one can look one to three bytes back; its zero start acts
// as ASCII before the first byte. incomplete flags a sequence left open at the block's end, and
// error collects every flagged byte.
struct BlockState {
    __m128i prev = _mm_setzero_si128();
    __m128i incomplete = _mm_setzero_si128();
    __m128i error = _mm_setzero_si128();
};

__attribute__((target("ssse3"))) inline void check_block(BlockState &st, __m128i in) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // alignr over the pair (in, previous block) shifted by 15 puts, at each position, the byte
    // just before it; 14 and 13 below give the bytes two and three back.
    const __m128i prev1 = _mm_alignr_epi8(in, st.prev, 15);
    // The 16-bit shift pulls bits in from the neighbouring byte, so the nibble mask is needed for
    // a clean 0 to 15 table index.
    const __m128i sc = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(load16(kFirstHigh), _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                      _mm_shuffle_epi8(load16(kFirstLow), _mm_and_si128(prev1, nibble))),
        _mm_shuffle_epi8(load16(kSecondHigh), _mm_and_si128(_mm_srli_epi16(in, 4), nibble)));
    const __m128i prev2 = _mm_alignr_epi8(in, st.prev, 14);
    const __m128i prev3 = _mm_alignr_epi8(in, st.prev, 13);
    // Saturating subtraction of 0x60 leaves the high bit set only for bytes from E0 up (E0 - 60 =
    // 80), i.e. where this byte must be the third of a sequence; subtracting 0x70 below does the
    // same for F0 and up, the fourth byte.
    const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(char(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(char(0xF0 - 0x80)));
    const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(char(0x80)));
    // The tables mark a continuation after a continuation with the 0x80 bit; XOR clears it where
    // such a byte was due and sets it where one was due but is missing.
    st.error = _mm_or_si128(st.error, _mm_xor_si128(must_continue, sc));
    // Not added to error here: when the next block has non-ASCII bytes, its own look-back catches
    // the open sequence, and the all-ASCII shortcut folds this in instead.
    st.incomplete = _mm_subs_epu8(in, load16(kLastLeads + 16));
    st.prev = in;
}

// The same 32 bytes at a time; each of the two lanes of a register looks
// back into the one before it.
struct WideBlockState {
    __m256i prev;
    __m256i incomplete;
    __m256i error;
};

// shuffle_epi8 looks up within each 128-bit lane, so the 16-entry table is repeated in both lanes.
__attribute__((target("avx2"))) inline __m256i wide_table(const unsigned char *table) {
    return _mm256_broadcastsi128_si256(load16(table));
}

__attribute__((target("avx2"))) inline void check_wide_block(WideBlockState &st, __m256i in) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // AVX2 alignr shifts within lanes, so this builds, for each lane of `in`, the 16 bytes that
    // precede it.
    const __m256i before = _mm256_permute2x128_si256(st.prev, in, 0x21);  // previous block's high lane, this one's low
    const __m256i prev1 = _mm256_alignr_epi8(in, before, 15);
    const __m256i sc = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(wide_table(kFirstHigh), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                         _mm256_shuffle_epi8(wide_table(kFirstLow), _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(wide_table(kSecondHigh), _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
    const __m256i prev2 = _mm256_alignr_epi8(in, before, 14);
    const __m256i prev3 = _mm256_alignr_epi8(in, before, 13);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    st.error = _mm256_or_si256(st.error, _mm256_xor_si256(must_continue, sc));
    // The full 32-byte table is used here; the 16-byte path uses only its second half.
    st.incomplete = _mm256_subs_epu8(in, _mm256_load_si256(reinterpret_cast<const __m256i *>(kLastLeads)));
    st.prev = in;
}

__attribute__((target("avx2"))) bool avx2_valid_utf8(const unsigned char *p, size_t n) {
    WideBlockState st;
    // WideBlockState has no member initializers, so it is zeroed here before the first block.
    st.prev = st.incomplete = st.error = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        // An all-ASCII block needs no lookups, but any sequence the previous block left open is
        // now an error.
        if (_mm256_movemask_epi8(in) == 0) {
            st.error = _mm256_or_si256(st.error, st.incomplete);
            st.incomplete = _mm256_setzero_si256();
            st.prev = in;
            continue;
        }
        check_wide_block(st, in);
    }
    // The tail padded with ASCII, which also ends any sequence left open.
    alignas(32) unsigned char tail[32] = {};
    // n - i is below 32 here and may be 0; the zeroed tail supplies the padding.
    std::memcpy(tail, p + i, n - i);
    check_wide_block(st, _mm256_load_si256(reinterpret_cast<const __m256i *>(tail)));
    // True only when no byte in either lane was flagged.
    return _mm256_testz_si256(st.error, st.error) != 0;
}

__attribute__((target("ssse3"))) bool ssse3_valid_utf8(const unsigned char *p, size_t n) {
    BlockState st;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (_mm_movemask_epi8(in) == 0) {
            st.error = _mm_or_si128(st.error, st.incomplete);
            st.incomplete = _mm_setzero_si128();
            st.prev = in;
            continue;
        }
        check_block(st, in);
    }
    // The tail padded with ASCII, which also ends any sequence left open.
    unsigned char tail[16] = {};
    std::memcpy(tail, p + i, n - i);
    // tail is not declared aligned, so it is loaded with loadu.
    check_block(st, _mm_loadu_si128(reinterpret_cast<const __m128i *>(tail)));
    // Compares each error byte with zero; all 16 equal gives a mask of 0xFFFF.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(st.error, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

bool is_valid_utf8(std::string_view s) {
#if defined(__x86_64__)
    // The processor check runs once and is cached; shorter inputs go to the narrow check.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && s.size() >= 64)
        return avx2_valid_utf8(reinterpret_cast<const unsigned char *>(s.data()), s.size());
#endif
    return is_valid_utf8_narrow(s);
}

bool is_valid_utf8_narrow(std::string_view s) {
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && s.size() >= 64)
        return ssse3_valid_utf8(reinterpret_cast<const unsigned char *>(s.data()), s.size());
#endif
    return scalar_valid_utf8(s);
}

std::size_t utf8_sequence_length(const unsigned char *p, std::size_t left) {
    const unsigned char c = p[0];
    const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    // Answers 0 for bytes below 0x80 too; with fewer than the needed bytes left the sequence
    // counts as absent.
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

// Counts the lead byte plus the continuation bytes that fit it so far. For E2 82 41: 82 fits, 41
// does not, so 2. For ED A0 80, A0 is above 9F, so 1, and the next two bytes each become their own
// run.
std::size_t utf8_invalid_length(const unsigned char *p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t k = 1;
    while (k < need && k < left) {
        const unsigned char b = p[k];
        if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
        ++k;
    }
    return k;
}

std::string lossy_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    std::string out;
    // A starting guess only: an invalid byte grows to three, and append reallocates if more room
    // is needed.
    out.reserve(n + n / 2);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = std::size_t(skip_ascii(p + i, p + n) - (p + i));
        out.append(s.data() + i, ascii);
        i += ascii;
        if (i == n) break;
        if (const std::size_t len = utf8_sequence_length(p + i, n - i)) {
            out.append(s.data() + i, len);
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // Always at least 1, so the loop advances even on a lone bad byte.
            i += utf8_invalid_length(p + i, n - i);
        }
    }
    return out;
}

// For "aé" (61 C3 A9) and at = 2, the lead C3 at index 1 needs two bytes but only one lies before
// the cut, so 1 comes back; at = 3 keeps all three.
std::size_t utf8_cut(std::string_view s, std::size_t at) {
    const std::size_t n = std::min(at, s.size());
    const auto cont = [&s](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    // The last byte that is not a continuation, at most three back.
    std::size_t back = 0;
    while (back < 3 && back < n && cont(n - 1 - back)) ++back;
    // Also covers n = 0 (back is 0, equal to n) and three continuations that follow a fourth.
    if (back == n || cont(n - 1 - back)) return n;  // no character starts there: not UTF-8 anyway
    const std::size_t lead_at = n - 1 - back;
    const auto c = static_cast<unsigned char>(s[lead_at]);
    // A byte that leads no sequence (ASCII, or one that is never UTF-8)
    // stands alone.
    const std::size_t need = c < 0xC2 || c > 0xF4 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return back + 1 < need ? lead_at : n;
}

std::string trim(std::string_view s) {
    const char *ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    // Empty or all-white-space input gives an empty string.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

std::optional<uint32_t> parse_decimal_u32(std::string_view v) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    // At most ten digits fit 4294967295; a lone "+" is empty here and fails. Ten digits stay below
    // 2^64, so the sum below cannot overflow before the range test.
    if (v.empty() || v.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        // Only one "+" was taken, so "++1" fails here, as do signs and spaces.
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint64_t(c - '0');
    }
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(n);
}
