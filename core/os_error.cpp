/*
 * Formats an errno value as the system's message followed by its number.
 */
#include "core/os_error.h"

#include <cstring>

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}
