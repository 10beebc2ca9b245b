#include "app/child_fds.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

void mark_descriptors_close_on_exec() noexcept {
#if defined(__linux__) && defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // Older kernels: one flag change per possible descriptor, bounded.
    struct rlimit lim {};
    long top = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536)
        top = static_cast<long>(lim.rlim_cur);
    for (long fd = 3; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

int take_standard_input() noexcept {
    int kept = -1;
    if (::fcntl(STDIN_FILENO, F_GETFD) >= 0) kept = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        if (null_fd != STDIN_FILENO) {
            ::dup2(null_fd, STDIN_FILENO);  // dup2 leaves close-on-exec off on 0
            ::close(null_fd);
        } else {
            ::fcntl(STDIN_FILENO, F_SETFD, 0);
        }
    }
    return kept;
}
