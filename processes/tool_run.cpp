#include "processes/tool_run.h"

#include "core/runtime_thread.h"
#include "core/utf8.h"
#include "core/os_error.h"
#include "processes/child_spawn.h"
#include "processes/child_waiter.h"

#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One output stream as it is kept: the first `limit` bytes whole, then the
// last `limit` bytes in a ring; the count of what passed between. With a
// budget share, each piece of room is taken from it before it is filled
// (doubling from a small start, so the string's own growth matches what is
// counted); where the budget has no room left, the stream keeps what it has
// and counts the rest as left out: the start stops growing, and the ring
// stops at the size it had (none at all when it had not begun).
class KeptStream {
public:
    KeptStream(std::size_t limit, std::shared_ptr<BudgetShare> share) : limit_(limit), share_(std::move(share)) {}

    void add(const char *data, std::size_t n) {
        seen_ += n;
        while (n > 0 && !head_full_) {
            if (head_.size() == head_room_ && !grow(head_room_)) {
                head_full_ = true;
                break;
            }
            head_.reserve(head_room_);
            const std::size_t take = std::min(n, head_room_ - head_.size());
            head_.append(data, take);
            data += take;
            n -= take;
        }
        while (n > 0) {
            if (!turned_ && ring_.size() == ring_room_) {
                if (grow(ring_room_))
                    ring_.reserve(ring_room_);
                else
                    turned_ = true;  // its size is fixed from here on
            }
            if (turned_ && ring_room_ == 0) {  // no room for the end at all
                dropped_ += n;
                return;
            }
            if (!turned_) {
                const std::size_t take = std::min(n, ring_room_ - ring_.size());
                ring_.append(data, take);
                data += take;
                n -= take;
                continue;
            }
            // Full: each new byte pushes the oldest one out of the ring.
            const std::size_t take = std::min(n, ring_room_ - pos_);
            std::memcpy(ring_.data() + pos_, data, take);
            pos_ = (pos_ + take) % ring_room_;
            dropped_ += take;
            data += take;
            n -= take;
        }
    }

    // How many bytes passed in all.
    uint64_t seen() const { return seen_; }

    // The kept bytes, start then end, and where the gap lies.
    std::string finish(OutputGap &gap) {
        gap = OutputGap{head_.size(), dropped_};
        std::string all = std::move(head_);
        all.reserve(all.size() + ring_.size());
        all.append(ring_, pos_, std::string::npos);
        all.append(ring_, 0, pos_);
        ring_ = std::string();
        // What the run answers holds the room from here on.
        share_.reset();
        return all;
    }

private:
    // More room for the start or the ring, within the limit and the budget.
    bool grow(std::size_t &room) {
        constexpr std::size_t kFirstRoom = std::size_t(64) << 10;
        if (room >= limit_) return false;
        const std::size_t more = std::min(std::max(room, kFirstRoom), limit_ - room);
        // The first piece of each end may pass a request that waits for its
        // turn (when it fits): a short output is not lost while a large
        // request waits for the whole budget.
        if (share_ && !share_->try_grow(more, room == 0)) return false;
        room += more;
        return true;
    }

    std::size_t limit_;
    std::shared_ptr<BudgetShare> share_;
    std::string head_;
    std::size_t head_room_ = 0;  // counted for the start
    bool head_full_ = false;
    std::string ring_;
    std::size_t ring_room_ = 0;  // counted for the ring
    bool turned_ = false;        // the ring is full and turns
    std::size_t pos_ = 0;        // oldest byte of a full ring
    uint64_t dropped_ = 0;
    uint64_t seen_ = 0;
};

}  // namespace

std::string kept_output_text(std::string_view bytes, OutputGap gap,
                             const std::function<std::string(std::string_view)> &decode) {
    if (gap.bytes == 0 || gap.at > bytes.size()) return decode(bytes);
    // Each side is decoded as it was kept: a character the gap cut, like
    // any byte that is not UTF-8, becomes U+FFFD there; only the gap itself
    // counts as left out.
    std::string text = decode(bytes.substr(0, gap.at));
    text += "\n[... " + std::to_string(gap.bytes) + " bytes of output left out ...]\n";
    text += decode(bytes.substr(gap.at));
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

namespace {

// One run to completion, stepped by the child waiter: reads both pipes
// until they close. Once the program has ended all it wrote is in the
// pipes: unless the run reads to the end, that is taken and the run stops,
// since a program it left running may hold them open. Nothing here waits
// past the deadline, except for the end of a group killed at it.
class RunJob : public ChildJob {
public:
    RunJob(const SpawnedChild &c, const ProgramRun &how, std::function<void(ToolRun)> done)
        : pid_(c.pid), kill_group_(how.at_deadline == ProgramRun::AtDeadline::KillGroup),
          read_to_end_(how.read_to_end), kept_{KeptStream(how.keep_bytes, how.kept_budget), KeptStream(how.keep_bytes, how.kept_budget)},
          done_(std::move(done)) {
        if (how.deadline) deadline_ = Clock::now() + std::max(*how.deadline, std::chrono::milliseconds(0));
        pipes_[0] = c.stdout_fd;
        pipes_[1] = c.stderr_fd;
        for (int fd : pipes_) make_nonblocking(fd);
        // Its end shows on a process descriptor where the kernel has them;
        // else it is looked for between reads.
        pidfd_ = open_pidfd(pid_);
    }

    ~RunJob() override {
        if (finished_) return;
        // Only when a step failed: nothing is left running unwatched.
        if (!ended_ && kill_group_) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
        }
        if (!ended_) reap_in_background(pid_);
        if (failure_.empty()) failure_ = errno_text(ENOMEM);
        finish();
    }

    int fds(int fds[kMaxFds]) const override {
        fds[0] = pipes_[0];
        fds[1] = pipes_[1];
        fds[2] = ended_ ? -1 : pidfd_;
        return 3;
    }

    std::optional<Clock::time_point> wake_at() const override {
        std::optional<Clock::time_point> at;
        if (deadline_) at = killed_ ? *deadline_ + KILLED_GROUP_GRACE : *deadline_;
        if (!ended_ && pidfd_ < 0) {
            const auto look = last_look_ + EXIT_LOOK_INTERVAL;
            if (!at || look < *at) at = look;
        }
        return at;
    }

    bool step(const short ready[kMaxFds]) override {
        for (int i = 0; i < 2; ++i)
            if (pipes_[i] >= 0 && ready[i] != 0) read_once(i);
        collect();
        if (killed_) {
            // A leader the kernel cannot end yet (stuck in the kernel, as on
            // a hung network file system) does not hold the run: it is
            // collected in the background once it ends.
            if (!ended_ && Clock::now() >= *deadline_ + KILLED_GROUP_GRACE) {
                reap_in_background(pid_);
                ended_ = true;
            }
            return ended_ && finish();
        }
        const bool past_deadline = deadline_ && Clock::now() >= *deadline_;
        const bool complete = ended_ && (open_pipes() == 0 || !read_to_end_);
        if (!complete && past_deadline) {
            timed_out_ = true;
            close_pipes();
            if (!ended_ && kill_group_) {
                // The whole group: helpers it started must not keep the pipes.
                ::kill(-pid_, SIGKILL);
                ::kill(pid_, SIGKILL);
                killed_ = true;
                collect();
                return ended_ && finish();
            }
            if (!ended_) {
                reap_in_background(pid_);
                ended_ = true;  // no longer this run's to collect
            }
            return finish();
        }
        if (ended_ && !read_to_end_) {
            for (int i = 0; i < 2; ++i) drain(i);
            close_pipes();
        }
        return ended_ && open_pipes() == 0 && finish();
    }

private:
    int open_pipes() const { return (pipes_[0] >= 0) + (pipes_[1] >= 0); }

    void close_pipe(int i) {
        if (pipes_[i] < 0) return;
        ::close(pipes_[i]);
        pipes_[i] = -1;
    }
    void close_pipes() {
        close_pipe(0);
        close_pipe(1);
    }

    // One piece of stream `i`; false once there is nothing more for now.
    bool read_once(int i) {
        const PipeRead r = read_pipe(pipes_[i]);
        switch (r.state) {
        case PipeRead::State::Data: kept_[i].add(r.data.data(), r.data.size()); return true;
        case PipeRead::State::Nothing: return false;
        case PipeRead::State::Failed: failure_ = errno_text(r.error); [[fallthrough]];
        case PipeRead::State::End: close_pipe(i); return false;
        }
        return false;
    }

    // What an ended program left in stream `i`: no more than the pipe holds,
    // so a helper it left writing cannot keep the run going.
    void drain(int i) {
        if (pipes_[i] < 0) return;
        const int size = ::fcntl(pipes_[i], F_GETPIPE_SZ);
        long long left = size > 0 ? size : 1024 * 1024;
        while (left > 0 && pipes_[i] >= 0) {
            const auto before = kept_[i].seen();
            if (!read_once(i)) break;
            left -= static_cast<long long>(kept_[i].seen() - before);
        }
    }

    void collect() {
        last_look_ = Clock::now();
        while (!ended_) {
            const pid_t w = ::waitpid(pid_, &status_, WNOHANG);
            if (w == pid_) {
                ended_ = have_status_ = true;
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0) {
                failure_ = errno_text(errno);
                ended_ = true;
            }
            break;
        }
    }

    bool finish() {
        finished_ = true;
        close_pipes();
        if (pidfd_ >= 0) {
            ::close(pidfd_);
            pidfd_ = -1;
        }
        ToolRun run;
        run.out = kept_[0].finish(run.out_gap);
        run.err = kept_[1].finish(run.err_gap);
        if (timed_out_)
            run.outcome = ToolRun::TimedOut{};
        else if (!failure_.empty() || !have_status_)
            run.outcome = ToolRun::Unwatched{failure_};
        else if (WIFEXITED(status_))
            run.outcome = ToolRun::Ended{WEXITSTATUS(status_)};
        else
            run.outcome = ToolRun::Ended{std::nullopt};
        auto done = std::move(done_);
        done(std::move(run));
        return true;
    }

    const pid_t pid_;
    const bool kill_group_;
    const bool read_to_end_;
    std::optional<Clock::time_point> deadline_;
    int pipes_[2] = {-1, -1};
    int pidfd_ = -1;
    KeptStream kept_[2];
    std::function<void(ToolRun)> done_;
    Clock::time_point last_look_ = Clock::now();
    bool ended_ = false;  // collected (or lost to someone else)
    bool have_status_ = false;
    int status_ = 0;
    bool timed_out_ = false;
    bool killed_ = false;  // the group was killed at the deadline; its leader is awaited
    bool finished_ = false;
    std::string failure_;  // the system's text when its output or end could not be watched
};

// Starts the program and hands it to the child waiter; `done` gets the run
// (on the waiter's thread, or here when it did not start).
void start_run(const std::string &program, const std::vector<std::string> &args,
               const std::optional<ToolEnv> &env, const ProgramRun &how, std::function<void(ToolRun)> done) {
    SpawnRequest req{program, args, env, ChildOutput::Pipe, true};
    req.own_process_group = how.at_deadline == ProgramRun::AtDeadline::KillGroup;
    SpawnOutcome spawned = spawn_child(req);
    if (auto *failed = std::get_if<SpawnFailure>(&spawned)) {
        ToolRun run;
        run.outcome = std::move(*failed);
        done(std::move(run));
        return;
    }
    watch_child(std::make_unique<RunJob>(std::get<SpawnedChild>(spawned), how, std::move(done)));
}

// How long a wait for the run's answer lasts at most: the waiter answers by
// the deadline (and a killed group's grace); past that it is stuck, and the
// wait gives up. None without a deadline, or one too far off to matter.
std::optional<std::chrono::milliseconds> answer_bound(const ProgramRun &how) {
    constexpr auto kFarOff = std::chrono::milliseconds(std::numeric_limits<int>::max()) - KILLED_GROUP_GRACE -
                             RUN_ANSWER_GRACE;
    if (!how.deadline || *how.deadline >= kFarOff) return std::nullopt;
    return std::max(*how.deadline, std::chrono::milliseconds(0)) + KILLED_GROUP_GRACE + RUN_ANSWER_GRACE;
}

ToolRun timed_out_run() {
    ToolRun run;
    run.outcome = ToolRun::TimedOut{};
    return run;
}

}  // namespace

ToolRun run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::optional<ToolEnv> &env, const ProgramRun &how) {
    auto promise = std::make_shared<std::promise<ToolRun>>();
    std::future<ToolRun> future = promise->get_future();
    const auto started = std::chrono::steady_clock::now();
    start_run(program, args, env, how, [promise](ToolRun run) { promise->set_value(std::move(run)); });
    // Only the run holds the promise now: dropped without an answer, it ends
    // this wait rather than leave it forever.
    promise.reset();
    // A waiter stuck past the deadline: this wait gives up, and the late
    // answer goes to a promise nobody waits on.
    if (const auto bound = answer_bound(how))
        if (future.wait_until(started + *bound) == std::future_status::timeout) return timed_out_run();
    try {
        return future.get();
    } catch (const std::future_error &) {
        ToolRun lost;  // only a shortage of memory drops an answer
        lost.outcome = ToolRun::Unwatched{errno_text(ENOMEM)};
        return lost;
    }
}

QCoro::Task<ToolRun> run_program_async(std::string program, std::vector<std::string> args,
                                       std::optional<ToolEnv> env, ProgramRun how) {
    // The answer comes from the child waiter's thread; it is awaited here.
    // Only the run holds the promise: dropped without an answer, it answers
    // an empty one, so the wait ends.
    struct Answer {
        QPromise<std::shared_ptr<ToolRun>> promise;
        ~Answer() {
            if (promise.future().isFinished()) return;
            promise.addResult(std::shared_ptr<ToolRun>());
            promise.finish();
        }
    };
    auto promise = std::make_shared<Answer>();
    QFuture<std::shared_ptr<ToolRun>> answer = promise->promise.future();
    promise->promise.start();
    // A waiter stuck past the deadline: the wait gives up (the first answer
    // counts, a later one is dropped by the promise).
    if (const auto bound = answer_bound(how)) {
        std::weak_ptr<Answer> pending = promise;
        // Precise: a coarse timer may fire up to 5% early, before the run's
        // own deadline.
        QTimer::singleShot(*bound, Qt::PreciseTimer, [pending] {
            if (const auto answer = pending.lock()) {
                answer->promise.addResult(std::make_shared<ToolRun>(timed_out_run()));
                answer->promise.finish();
            }
        });
    }
    auto done = [promise](ToolRun run) {
        promise->promise.addResult(std::make_shared<ToolRun>(std::move(run)));
        promise->promise.finish();
    };
    promise.reset();
    // The start looks the program up along its PATH: file work, off this
    // thread. Named: g++ 12 destroys a capturing lambda built in a statement
    // that awaits twice (docs/ARCHITECTURE.md, "Coroutines and g++ 12").
    auto start = [program = std::move(program), args = std::move(args), env = std::move(env), how,
                  done = std::move(done)]() { start_run(program, args, env, how, done); };
    QThreadPool *pool = how.start_pool ? how.start_pool : QThreadPool::globalInstance();
    co_await run_blocking(pool, std::move(start));
    std::shared_ptr<ToolRun> run = co_await answer;
    if (!run) {
        ToolRun lost;  // only a shortage of memory drops an answer
        lost.outcome = ToolRun::Unwatched{errno_text(ENOMEM)};
        co_return lost;
    }
    co_return std::move(*run);
}

namespace {

ProgramRun tool_run_of(std::chrono::milliseconds limit) {
    return ProgramRun{limit, ProgramRun::AtDeadline::KillGroup, false};
}

}  // namespace

ToolRun run_tool(const std::string &program, const std::vector<std::string> &args,
                 const std::optional<ToolEnv> &env, std::chrono::milliseconds limit) {
    return run_program(program, args, env, tool_run_of(limit));
}

QCoro::Task<ToolRun> run_tool_async(std::string program, std::vector<std::string> args, std::optional<ToolEnv> env,
                                    std::chrono::milliseconds limit) {
    return run_program_async(std::move(program), std::move(args), std::move(env), tool_run_of(limit));
}
