#pragma once
// What the running system reports about itself, in the vocabulary the
// server expects ("macos"/"linux"/"windows", "aarch64"/"x86_64"/...).
#include <string>

std::string platform_os();
std::string platform_arch();
// The computer's host name; "unknown" when it cannot be read.
std::string platform_hostname();
