/*
 * Parses semantic version strings into SemVer and orders two of them by precedence. parse_semver
 * removes the build part after '+', then the pre-release after '-', and requires exactly three
 * numeric core fields; compare_semver ignores the build part.
 */
#include "update/update_version.h"

#include <charconv>

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool valid_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<unsigned long long> number(std::string_view s) {
    if (!all_digits(s)) return std::nullopt;
    // "0" is allowed; "01" is rejected.
    if (s.size() > 1 && s[0] == '0') return std::nullopt;  // no leading zeros
    unsigned long long v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports values beyond unsigned long long as out of range, so an oversized field
    // fails the parse.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // One leading 'v' or 'V' is dropped, so "v1.2.3" parses like "1.2.3".
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    SemVer v;
    // The first '+' starts the build part, so "1.0.0+a-b" has build "a-b" and no pre-release;
    // "1.0.0+" fails because its one identifier is empty.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!valid_identifier(id)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The first '-' left after the build is removed starts the pre-release, so "1.0.0-rc-1" has
    // the single identifier "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        std::string_view pre = text.substr(dash + 1);
        for (auto id : split(pre, '.')) {
            if (!valid_identifier(id)) return std::nullopt;
            // A numeric identifier may not have a leading zero: "1.0.0-01" fails, while "1.0.0-0a"
            // passes.
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.prerelease.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

int compare_semver(const SemVer &a, const SemVer &b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A version without a pre-release part ranks above one with it.
    if (a.prerelease.empty() || b.prerelease.empty())
        return cmp(a.prerelease.empty() ? 1 : 0, b.prerelease.empty() ? 1 : 0);
    size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    for (size_t i = 0; i < n; ++i) {
        const auto &x = a.prerelease[i];
        const auto &y = b.prerelease[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Digit strings of equal length compare correctly as text: "10" beats "9" by length,
            // and "19" beats "12" by compare.
            if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: longer is larger
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // When all shared identifiers match, more identifiers rank higher: 1.0.0-alpha is below
    // 1.0.0-alpha.1.
    return cmp(a.prerelease.size(), b.prerelease.size());
}
