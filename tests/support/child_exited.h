#pragma once
// Whether a process has ended: gone, or a zombie nobody has collected yet.
// Lets a test wait for a child's exit without collecting it itself.
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

inline bool process_has_exited(uint32_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return true;  // collected while being read
    // "PID (COMM) STATE ...": COMM may hold anything, so the state follows the last ')'.
    const std::string text(buf, static_cast<size_t>(n));
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return true;
    const char state = text[close + 2];
    return state == 'Z' || state == 'X';
}
