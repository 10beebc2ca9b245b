#pragma once
#include "core/result.h"

#include <string>

// The addresses the app may hand to the system opener:
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool url_in_open_scope(const std::string &url);

// Starts the system opener (xdg-open here, `open` on macOS) with the address
// as its only argument, without waiting for it; fails with
// "Failed to start OPENER: the system's text" when it cannot be started.
Result<void> open_with_system(const std::string &url);
