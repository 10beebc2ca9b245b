#pragma once
// The operating system's text for an errno value, with its number.
#include <string>

// "No such file or directory (os error 2)".
std::string errno_text(int err);
