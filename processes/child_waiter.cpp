#include "processes/child_waiter.h"

#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = ChildJob::Clock;

// The waiter: jobs handed in from any thread wait in `inbox_`; everything
// else belongs to its own thread.
class ChildWaiter {
public:
    ChildWaiter() {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread([this] { run(); }).detach();
    }

    void add(std::unique_ptr<ChildJob> job) {
        {
            std::lock_guard g(mutex_);
            inbox_.push_back(std::move(job));
        }
        const uint64_t one = 1;
        if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
    }

private:
    // Without an event descriptor the loop looks at its inbox this often.
    static constexpr int kInboxLookMs = 20;

    void take_inbox() {
        std::lock_guard g(mutex_);
        for (auto &job : inbox_) jobs_.push_back(std::move(job));
        inbox_.clear();
    }

    // One step of `job`; false when it is done (or failed).
    static bool step(ChildJob &job, const short ready[ChildJob::kMaxFds]) {
        try {
            return !job.step(ready);
        } catch (const std::exception &e) {
            log_line(std::string("[ChildWaiter] a wait failed: ") + e.what());
            return false;
        } catch (...) {
            // Whatever was thrown, the thread that reads every child goes on.
            log_line("[ChildWaiter] a wait failed: unknown error");
            return false;
        }
    }

    [[noreturn]] void run() {
        std::vector<pollfd> polled;
        std::vector<std::size_t> first;  // each job's first entry in `polled`
        std::vector<int> counts;
        while (true) {
            take_inbox();
            polled.clear();
            first.clear();
            counts.clear();
            polled.push_back({wake_fd_, POLLIN, 0});
            std::optional<Clock::time_point> next;
            for (const auto &job : jobs_) {
                int fds[ChildJob::kMaxFds] = {-1, -1, -1};
                const int n = std::clamp(job->fds(fds), 0, ChildJob::kMaxFds);
                first.push_back(polled.size());
                counts.push_back(n);
                for (int i = 0; i < n; ++i) polled.push_back({fds[i], POLLIN, 0});
                if (const auto at = job->wake_at(); at && (!next || *at < *next)) next = at;
            }
            int timeout = -1;
            if (next) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
                timeout = int(std::clamp<long long>(left, 0, 60'000));
            }
            if (wake_fd_ < 0 && (timeout < 0 || timeout > kInboxLookMs)) timeout = kInboxLookMs;
            if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
                // Only a shortage of memory gets here: try again shortly.
                std::this_thread::sleep_for(std::chrono::milliseconds(kInboxLookMs));
                continue;
            }
            if (polled[0].revents) {
                uint64_t count = 0;
                (void)!::read(wake_fd_, &count, sizeof count);
            }
            const auto now = Clock::now();
            std::size_t kept = 0;
            for (std::size_t j = 0; j < jobs_.size(); ++j) {
                short ready[ChildJob::kMaxFds] = {0, 0, 0};
                bool any = false;
                for (int i = 0; i < counts[j]; ++i) {
                    ready[i] = polled[first[j] + i].fd >= 0 ? polled[first[j] + i].revents : 0;
                    any = any || ready[i] != 0;
                }
                const auto at = jobs_[j]->wake_at();
                const bool keep = (any || (at && *at <= now)) ? step(*jobs_[j], ready) : true;
                if (keep) {
                    if (kept != j) jobs_[kept] = std::move(jobs_[j]);
                    ++kept;
                }
            }
            jobs_.resize(kept);
        }
    }

    int wake_fd_ = -1;
    std::mutex mutex_;
    std::vector<std::unique_ptr<ChildJob>> inbox_;
    std::vector<std::unique_ptr<ChildJob>> jobs_;  // the waiter's thread only
};

ChildWaiter &child_waiter() {
    static ChildWaiter *waiter = new ChildWaiter();  // never destroyed: its thread runs to the app's end
    return *waiter;
}

// A child nobody waits for any more: collected once it ends. It holds no
// descriptor (however many pile up, they take none of the app's): it looks
// at the child after EXIT_LOOK_INTERVAL, then less and less often, at least
// once every REAP_LOOK_MAX.
class ReapJob : public ChildJob {
public:
    explicit ReapJob(pid_t pid) : pid_(pid) {}

    int fds(int[kMaxFds]) const override { return 0; }
    std::optional<Clock::time_point> wake_at() const override { return next_look_; }
    bool step(const short *) override {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r < 0 && errno == EINTR) return false;
        if (r != 0) return true;  // collected, or not ours to collect
        interval_ = std::min(interval_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(REAP_LOOK_MAX));
        next_look_ = Clock::now() + interval_;
        return false;
    }

private:
    const pid_t pid_;
    std::chrono::milliseconds interval_ = EXIT_LOOK_INTERVAL;
    Clock::time_point next_look_ = Clock::now() + EXIT_LOOK_INTERVAL;
};

}  // namespace

void watch_child(std::unique_ptr<ChildJob> job) { child_waiter().add(std::move(job)); }

void reap_in_background(pid_t pid) {
    if (pid > 0) watch_child(std::make_unique<ReapJob>(pid));
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Process descriptors are close-on-exec from the start.
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

PipeRead read_pipe(int fd) {
    // Only the piece's address is per thread; the piece itself is made on
    // a thread's first read. A buffer declared thread_local here would be
    // part of every thread's start-up block, the web engine's fifty or so
    // included, and written (zeroed) as each starts: 64 KiB of private
    // memory a thread for something only the waiter's thread reads into.
    thread_local std::unique_ptr<char[]> piece;
    if (!piece) piece = std::make_unique_for_overwrite<char[]>(READ_PIECE_BYTES);
    char *const buf = piece.get();
    while (true) {
        const ssize_t r = ::read(fd, buf, READ_PIECE_BYTES);
        if (r > 0) return {PipeRead::State::Data, std::string_view(buf, std::size_t(r)), 0};
        if (r == 0) return {PipeRead::State::End, {}, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {PipeRead::State::Nothing, {}, 0};
        return {PipeRead::State::Failed, {}, errno};
    }
}

void make_nonblocking(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
