#include "runtimes/tool_discovery.h"

#include "core/app_paths.h"
#include "processes/tool_run.h"
#include "core/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_text(const char *name) {
    const char *v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// Puts `dir` in front of `path`; an empty path gets no trailing separator
// (an empty component would mean the working directory).
void prepend(std::string &path, const std::string &dir) {
    path = path.empty() ? dir : dir + ":" + path;
}

void prepend_missing(std::string &path, const std::string &dir) {
    if (path.find(dir) == std::string::npos) prepend(path, dir);
}

// "v20.11.1" / "20.11.1" -> {20, 11, 1}; nullopt when not a version.
std::optional<std::vector<unsigned long>> version_key(const std::string &name) {
    std::string s = name;
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
    if (s.empty()) return std::nullopt;
    std::vector<unsigned long> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string piece = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (piece.empty() || piece.size() > 9 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        parts.push_back(std::stoul(piece));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

PathInputs current_path_inputs() {
    const auto home = home_dir();
    return PathInputs{env_text("PATH"), env_text("HOME"), home ? home->toStdString() : std::string()};
}

std::optional<std::string> newest_nvm_entry(std::vector<std::string> entries) {
    if (entries.empty()) return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const std::string &a, const std::string &b) {
        auto ka = version_key(a), kb = version_key(b);
        if (ka && kb && *ka != *kb) return *ka > *kb;
        if (ka.has_value() != kb.has_value()) return ka.has_value();
        return a > b;
    });
    return entries.front();
}

std::string extended_path(const PathInputs &in) {
    std::string path = in.path.value_or("");
    const std::string home = in.home.value_or("");

    std::error_code ec;
    const fs::path nvm_dir = fs::path(home + "/.nvm/versions/node");
    std::vector<std::string> entries;
    for (fs::directory_iterator it(nvm_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (is_valid_utf8(n)) entries.push_back(n);
    }
    if (auto newest = newest_nvm_entry(entries))
        prepend(path, (nvm_dir / *newest).string() + "/bin");

    prepend_missing(path, "/usr/local/bin");
    prepend_missing(path, "/opt/homebrew/bin");
    prepend_missing(path, home + "/.volta/bin");
    prepend_missing(path, home + "/.fnm/aliases/default/bin");
    return path;
}

std::string extended_path() { return extended_path(current_path_inputs()); }

std::string python_extended_path(const PathInputs &in) {
    const std::string &home = in.home_dir;
    std::string path = extended_path(in);
    for (const std::string &dir : {home + "/miniconda3/bin", home + "/anaconda3/bin",
                                   home + "/.pyenv/shims", home + "/.local/bin",
                                   std::string("/usr/local/bin"), std::string("/opt/homebrew/bin")})
        prepend_missing(path, dir);
    return path;
}

std::string python_extended_path() { return python_extended_path(current_path_inputs()); }

bool has_homebrew(const std::string &search_path, std::chrono::milliseconds limit) {
    ToolRun r = run_tool("brew", {"--version"}, search_path_env(search_path), limit);
    return r.ok();
}

const std::vector<std::string> &default_python_candidates() {
    static const std::vector<std::string> c = {
        "/opt/homebrew/bin/python3.13", "/opt/homebrew/bin/python3.12",
        "/opt/homebrew/bin/python3.11", "/opt/homebrew/bin/python3.10",
        "/usr/local/bin/python3.13",    "/usr/local/bin/python3.12",
        "/usr/local/bin/python3.11",    "/usr/local/bin/python3.10",
        "python3",
    };
    return c;
}

std::string python_version_text(const std::string &output) {
    std::string v = trim(lossy_utf8(output));
    if (v.rfind("Python ", 0) == 0) v.erase(0, 7);
    return v;
}

bool python_version_qualifies(const std::string &version) {
    std::vector<unsigned long> nums;
    std::size_t start = 0;
    for (int piece = 0; piece < 2; ++piece) {
        std::size_t dot = version.find('.', start);
        auto n = parse_decimal_u32(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (n) nums.push_back(*n);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (nums.size() != 2) return false;
    return nums[0] > 3 || (nums[0] == 3 && nums[1] >= 10);
}

std::optional<PythonInstall> find_best_python(const std::string &search_path, std::chrono::milliseconds limit,
                                              const std::vector<std::string> &candidates) {
    const ToolEnv env = search_path_env(search_path);
    for (const auto &cand : candidates) {
        ToolRun r = run_tool(cand, {"--version"}, env, limit);
        if (!r.ok()) continue;
        std::string version = python_version_text(r.out);
        if (!python_version_qualifies(version)) continue;
        std::string path = cand;
        if (cand.empty() || (cand[0] != '/' && cand.find('\\') == std::string::npos)) {
            ToolRun w = run_tool("which", {cand}, env, limit);
            std::string found = w.out_trimmed();
            if (w.ok() && !found.empty()) path = found.substr(0, found.find('\n'));
        }
        return PythonInstall{path, version};
    }
    return std::nullopt;
}

std::optional<PythonInstall> find_best_python(const std::string &search_path, std::chrono::milliseconds limit) {
    return find_best_python(search_path, limit, default_python_candidates());
}
