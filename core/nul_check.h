#pragma once
// Text from outside that becomes a path, file name, program, argument or
// command line must not hold U+0000: the system would cut it there and act
// on a shorter name than the one given. Such text is refused before any file
// or process is touched.
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
inline bool has_nul(const QString &text) { return text.contains(QChar(u'\0')); }

// "Invalid WHAT: contains a NUL character"
inline std::string nul_refusal_text(std::string_view what) {
    return "Invalid " + std::string(what) + ": contains a NUL character";
}

// The refusal text when `text` holds U+0000; nothing otherwise.
inline std::optional<std::string> nul_refusal(std::string_view what, std::string_view text) {
    if (has_nul(text)) return nul_refusal_text(what);
    return std::nullopt;
}
inline std::optional<std::string> nul_refusal(std::string_view what, const QString &text) {
    if (has_nul(text)) return nul_refusal_text(what);
    return std::nullopt;
}
inline std::optional<std::string> nul_refusal(std::string_view what, const std::vector<std::string> &texts) {
    for (const auto &t : texts)
        if (has_nul(t)) return nul_refusal_text(what);
    return std::nullopt;
}
