#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) as the update
// feed and the build write them, and their precedence order.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers
    std::string build;                    // ignored for precedence
};

// Parses a version; a leading "v" is accepted. Nothing when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: <0 when a comes before b, 0 when equal, >0 when after.
int compare_semver(const SemVer &a, const SemVer &b);
