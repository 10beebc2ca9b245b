#pragma once
#include <optional>
#include <string>

// The user's Downloads folder, or "Downloads" in the home directory when the
// platform names none; nothing when there is no home directory either.
std::optional<std::string> downloads_folder();

// Reduces a caller-supplied file name to one safe path component: the part
// after the last separator, without NUL bytes; "download" when that is
// empty, "." or "..".
std::string safe_download_name(const std::string &name);
