/*
 * Lists Homebrew's program folders for the build platform, and uses them to extend a search path
 * and to locate the python3.12 that brew installs.
 */
#include "runtimes/homebrew_platform.h"

#include <QFileInfo>
#include <QString>

const std::vector<std::string> &homebrew_bin_dirs() {
#ifdef __APPLE__
    static const std::vector<std::string> dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
#else
    static const std::vector<std::string> dirs = {"/home/linuxbrew/.linuxbrew/bin", "/opt/homebrew/bin",
                                                  "/usr/local/bin"};
#endif
    return dirs;
}

std::string with_homebrew_dirs(const std::string &search_path) {
    std::string out = search_path;
    for (const auto &dir : homebrew_bin_dirs()) {
        bool present = false;
        std::size_t start = 0;
        // Scans colon-separated entries. A folder counts as present only on an exact match, so
        // /usr/local/bin2 does not match /usr/local/bin.
        while (start <= out.size()) {
            const auto end = out.find(':', start);
            if (out.substr(start, end == std::string::npos ? std::string::npos : end - start) == dir) {
                present = true;
                break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // Folders are appended in preference order; an empty path gets no leading colon.
        if (!present) out += (out.empty() ? "" : ":") + dir;
    }
    return out;
}

std::string homebrew_python312_path() {
    const auto &dirs = homebrew_bin_dirs();
    // Stops before the last folder, whose candidate is answered unchecked when no earlier one
    // exists.
    for (std::size_t i = 0; i + 1 < dirs.size(); ++i) {
        const std::string candidate = dirs[i] + "/python3.12";
        if (QFileInfo::exists(QString::fromStdString(candidate))) return candidate;
    }
    return dirs.back() + "/python3.12";
}
