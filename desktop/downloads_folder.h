#pragma once
#include <optional>
#include <string>

// The user's Downloads folder, or "Downloads" in the home directory when the
// platform names none; nothing when there is no home directory either.
std::optional<std::string> downloads_folder();

// Reduces a caller-supplied file name to one safe path component: the part
// after the last separator, without NUL bytes and without leading dots (it
// never names a hidden file); "download" when nothing is left.
std::string safe_download_name(const std::string &name);
