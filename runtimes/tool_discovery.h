#pragma once
// Where outside tools are: the search paths handed to children that run
// Node/npm/git/OpenClaw/the MCP bridge (extended_path) and Python/pip/
// Homebrew/CoPaw (python_extended_path), Homebrew detection, and the choice
// of a Python interpreter of version 3.10 or newer.
//
// extended_path / python_extended_path only list a folder. has_homebrew and
// find_best_python run child programs and wait for them: from a command body
// call them through run_blocking().
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What the path builders read, injectable for tests.
struct PathInputs {
    std::optional<std::string> path;  // the PATH variable (nullopt = unset)
    std::optional<std::string> home;  // HOME variable, read by extended_path
    std::string home_dir;             // home_dir() (core/app_paths.h), read by python_extended_path
};

// The real environment: PATH, HOME, and the home lookup (HOME, else the
// password database; empty when neither gives one).
PathInputs current_path_inputs();

std::string extended_path();
std::string extended_path(const PathInputs &in);
std::string python_extended_path();
std::string python_extended_path(const PathInputs &in);

// True when `brew --version` runs with PATH = search_path and exits 0
// within `limit` (ToolLimits::probe).
bool has_homebrew(const std::string &search_path, std::chrono::milliseconds limit);

struct PythonInstall {
    std::string path;     // e.g. /usr/local/bin/python3.11 or `which python3`
    std::string version;  // e.g. 3.11.7
};

// The default candidates, newest Homebrew interpreters first, "python3" last.
const std::vector<std::string> &default_python_candidates();

// Each candidate's `--version` (and `which`) may take `limit`
// (ToolLimits::probe).
std::optional<PythonInstall> find_best_python(const std::string &search_path, std::chrono::milliseconds limit);
std::optional<PythonInstall> find_best_python(const std::string &search_path, std::chrono::milliseconds limit,
                                              const std::vector<std::string> &candidates);

// Helpers exposed for tests: "Python 3.12.4\n" -> "3.12.4"; qualifies when
// the first two dot pieces give major.minor >= 3.10.
std::string python_version_text(const std::string &output);
bool python_version_qualifies(const std::string &version);

// The nvm folder entry chosen: highest version number first ("v20.11.1"
// beats "v9.0.0"); entries that are not versions come after.
std::optional<std::string> newest_nvm_entry(std::vector<std::string> entries);
