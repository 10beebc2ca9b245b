#pragma once
// Where Homebrew lives on this platform. macOS: /opt/homebrew (Apple
// silicon), then /usr/local. Linux: the Linuxbrew prefix first.
#include <string>
#include <vector>

// Homebrew's program folders, most preferred first.
const std::vector<std::string> &homebrew_bin_dirs();

// `search_path` with the Homebrew folders it lacks appended at its end.
std::string with_homebrew_dirs(const std::string &search_path);

// The interpreter a `brew install python@3.12` leaves: the first folder whose
// python3.12 exists, else the last folder's, unchecked.
std::string homebrew_python312_path();
