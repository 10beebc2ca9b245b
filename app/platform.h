#pragma once
// What the running system reports about itself, in the vocabulary the
// server expects ("macos"/"linux"/"windows", "aarch64"/"x86_64"/...).
#include <optional>
#include <string>

std::string platform_os();
std::string platform_arch();
// The computer's host name; "unknown" when it cannot be read.
std::string platform_hostname();
// The user's home directory; empty when the system reports none.
std::optional<std::string> platform_home_dir();
