#include "core/json_read.h"

#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first index from `i` holding a quote or a backslash, or `n`: sixteen
// bytes at a time where the processor has SSE2 (a long string's content is
// passed over quickly).
inline std::size_t next_quote_or_backslash(const char *p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (mask != 0) return i + std::size_t(__builtin_ctz(unsigned(mask)));
        i += 16;
    }
#endif
    for (; i < n; ++i)
        if (p[i] == '"' || p[i] == '\\') return i;
    return n;
}

}  // namespace

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
    const char *p = text.data();
    const std::size_t n = text.size();
    std::size_t depth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        switch (p[i]) {
        case '"':
            // To the closing quote; a backslash takes the byte after it.
            for (i = next_quote_or_backslash(p, i + 1, n); i < n && p[i] == '\\';)
                i = next_quote_or_backslash(p, i + 2, n);
            if (i >= n) return false;
            break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return false;
}

json read_json(std::string_view text) {
    if (json_nesting_exceeds(text)) return json(json::value_t::discarded);
    return json::parse(text.begin(), text.end(), nullptr, false);
}

json read_json_or_throw(std::string_view text) {
    if (json_nesting_exceeds(text))
        throw json::parse_error::create(
            101, 0, "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
    return json::parse(text.begin(), text.end());
}
