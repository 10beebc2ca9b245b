#include "runtimes/tool_run.h"

#include "core/runtime_thread.h"
#include "core/utf8.h"
#include "runtimes/agent_files.h"
#include "runtimes/child_spawn.h"

#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>


#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How often a run without a process descriptor looks whether the program
// ended while its pipes stay quiet.
constexpr long long kExitCheckMs = 50;
// The longest single wait for an event (a process descriptor tells the end).
constexpr long long kLongestWaitMs = 60'000;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Threads that do nothing but wait for children: a run may take minutes and
// must neither wait for nor hold up the file work on Qt's own pool.
QThreadPool &child_wait_pool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(256);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

// One output stream as it is kept: the first `limit` bytes whole, then the
// last `limit` bytes in a ring; the count of what passed between.
class KeptStream {
public:
    explicit KeptStream(std::size_t limit) : limit_(limit) {}

    void add(const char *data, std::size_t n) {
        if (head_.size() < limit_) {
            const std::size_t take = std::min(n, limit_ - head_.size());
            head_.append(data, take);
            data += take;
            n -= take;
        }
        if (n == 0) return;
        if (limit_ == 0) {
            dropped_ += n;
            return;
        }
        if (ring_.size() < limit_) ring_.reserve(limit_);
        while (n > 0) {
            if (ring_.size() < limit_) {
                const std::size_t take = std::min(n, limit_ - ring_.size());
                ring_.append(data, take);
                data += take;
                n -= take;
                continue;
            }
            // Full: each new byte pushes the oldest one out of the ring.
            const std::size_t take = std::min(n, limit_ - pos_);
            std::memcpy(ring_.data() + pos_, data, take);
            pos_ = (pos_ + take) % limit_;
            dropped_ += take;
            data += take;
            n -= take;
        }
    }

    // The kept bytes, start then end, and where the gap lies.
    std::string finish(OutputGap &gap) {
        gap = OutputGap{head_.size(), dropped_};
        std::string all = std::move(head_);
        all.reserve(all.size() + ring_.size());
        all.append(ring_, pos_, std::string::npos);
        all.append(ring_, 0, pos_);
        ring_ = std::string();
        return all;
    }

private:
    std::size_t limit_;
    std::string head_;
    std::string ring_;
    std::size_t pos_ = 0;  // oldest byte of a full ring
    uint64_t dropped_ = 0;
};

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string kept_output_text(std::string_view bytes, OutputGap gap,
                             const std::function<std::string(std::string_view)> &decode) {
    if (gap.bytes == 0 || gap.at > bytes.size()) return decode(bytes);
    std::string_view head = bytes.substr(0, gap.at);
    std::string_view tail = bytes.substr(gap.at);
    uint64_t left_out = gap.bytes;
    // A character whose bytes the gap split belongs to neither side.
    std::size_t back = 0;
    while (back < 3 && back < head.size() && continuation_byte(head[head.size() - 1 - back])) ++back;
    if (back < head.size()) {
        const auto lead = static_cast<unsigned char>(head[head.size() - 1 - back]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1) {
            head.remove_suffix(back + 1);
            left_out += back + 1;
        }
    }
    std::size_t front = 0;
    while (front < 3 && front < tail.size() && continuation_byte(tail[front])) ++front;
    tail.remove_prefix(front);
    left_out += front;
    std::string text = decode(head);
    text += "\n[... " + std::to_string(left_out) + " bytes of output left out ...]\n";
    text += decode(tail);
    return text;
}

std::optional<int> ToolRun::exit_code() const {
    const auto *ended = std::get_if<Ended>(&outcome);
    return ended ? ended->exit_code : std::nullopt;
}
std::string ToolRun::start_error() const {
    const auto *not_started = std::get_if<NotStarted>(&outcome);
    return errno_text(not_started ? not_started->error_code : 0);
}
std::string ToolRun::out_text() const { return kept_output_text(out, out_gap, lossy_utf8); }
std::string ToolRun::err_text() const {
    std::string text = kept_output_text(err, err_gap, lossy_utf8);
    if (timed_out())
        text += text.empty() ? "it did not finish in time and was stopped"
                             : "\n(it did not finish in time and was stopped)";
    return text;
}
std::string ToolRun::out_trimmed() const { return trim(out_text()); }

ToolEnv search_path_env(const std::string &search_path) { return ToolEnv{{"PATH", search_path}}; }

ToolTimeLimits &tool_time_limits() {
    static ToolTimeLimits limits;
    return limits;
}

ToolRun run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::optional<ToolEnv> &env, const ProgramRun &how) {
    const bool kill_group = how.at_deadline == ProgramRun::AtDeadline::KillGroup;
    std::optional<Clock::time_point> deadline;
    if (how.deadline) deadline = Clock::now() + std::max(*how.deadline, std::chrono::milliseconds(0));
    auto past_deadline = [&deadline]() { return deadline && Clock::now() >= *deadline; };

    ToolRun run;
    SpawnRequest req{program, args, env, ChildOutput::Pipe, true};
    req.own_process_group = kill_group;
    SpawnedChild c = spawn_child(req);
    if (!c.ok()) {
        run.outcome = ToolRun::NotStarted{c.error, c.error_code};
        return run;
    }
    bool timed_out = false;
    std::string failure;  // the system's text when its output or end could not be watched

    // Its end shows on a process descriptor where the kernel has them;
    // else the wait for output is cut into short steps.
    const int pidfd = open_pidfd(c.pid);
    auto wait_ms = [&deadline, pidfd]() {
        const long long step = pidfd >= 0 ? kLongestWaitMs : kExitCheckMs;
        if (!deadline) return int(step);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        return int(std::clamp<long long>(left, 0, step));
    };

    // Read both pipes until they close. Once the program has ended all it
    // wrote is in the pipes: unless the run reads to the end, take what is
    // there and stop, since a program it left running may hold them open.
    // Nothing here waits past the deadline.
    struct pollfd fds[3] = {{c.stdout_fd, POLLIN, 0}, {c.stderr_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    KeptStream kept[2] = {KeptStream(how.keep_bytes), KeptStream(how.keep_bytes)};
    int open_count = 2;
    bool ended = false;  // collected (or lost to someone else)
    bool have_status = false;
    int status = 0;
    char buf[65536];
    auto collect = [&](int options) {
        while (!ended) {
            const pid_t w = ::waitpid(c.pid, &status, options);
            if (w == c.pid) {
                ended = have_status = true;
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0) {
                failure = std::strerror(errno);
                ended = true;
            }
            break;
        }
        if (ended) fds[2].fd = -1;
    };
    auto close_pipes = [&]() {
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        open_count = 0;
    };
    while (true) {
        collect(WNOHANG);
        const bool finished = ended && (open_count == 0 || !how.read_to_end);
        if (!finished && past_deadline()) {
            timed_out = true;
            if (!ended && kill_group) {
                // The whole group: helpers it started must not keep the pipes.
                ::kill(-c.pid, SIGKILL);
                ::kill(c.pid, SIGKILL);
                collect(0);  // short after SIGKILL
            } else if (!ended) {
                reap_in_background(c.pid);
            }
            close_pipes();
            break;
        }
        if (ended && (open_count == 0 || (!how.read_to_end && past_deadline()))) break;
        const bool drain_only = ended && !how.read_to_end;
        const int n = ::poll(fds, 3, drain_only ? 0 : wait_ms());
        if (n < 0) {
            if (errno != EINTR) {
                failure = std::strerror(errno);
                close_pipes();
            }
            continue;
        }
        if (n == 0 && drain_only) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                kept[i].add(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                if (r < 0) failure = std::strerror(errno);
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    close_pipes();
    if (pidfd >= 0) ::close(pidfd);
    run.out = kept[0].finish(run.out_gap);
    run.err = kept[1].finish(run.err_gap);
    if (timed_out)
        run.outcome = ToolRun::TimedOut{};
    else if (!failure.empty() || !have_status)
        run.outcome = ToolRun::Unwatched{failure};
    else if (WIFEXITED(status))
        run.outcome = ToolRun::Ended{WEXITSTATUS(status)};
    else
        run.outcome = ToolRun::Ended{std::nullopt};
    return run;
}

QCoro::Task<ToolRun> run_program_async(std::string program, std::vector<std::string> args,
                                       std::optional<ToolEnv> env, ProgramRun how) {
    // Named: g++ 12 destroys a capturing lambda built in a statement that
    // awaits twice (docs/ARCHITECTURE.md, "Coroutines and g++ 12").
    auto job = [program = std::move(program), args = std::move(args), env = std::move(env), how]() {
        return run_program(program, args, env, how);
    };
    co_return co_await run_blocking(&child_wait_pool(), std::move(job));
}

namespace {

ProgramRun tool_run_of(ToolKind kind) {
    const long long ms =
        kind == ToolKind::Install ? tool_time_limits().install_ms.load() : tool_time_limits().probe_ms.load();
    return ProgramRun{std::chrono::milliseconds(ms), ProgramRun::AtDeadline::KillGroup, false};
}

}  // namespace

ToolRun run_tool(const std::string &program, const std::vector<std::string> &args,
                 const std::optional<ToolEnv> &env, ToolKind kind) {
    return run_program(program, args, env, tool_run_of(kind));
}

QCoro::Task<ToolRun> run_tool_async(std::string program, std::vector<std::string> args, std::optional<ToolEnv> env,
                                    ToolKind kind) {
    return run_program_async(std::move(program), std::move(args), std::move(env), tool_run_of(kind));
}
