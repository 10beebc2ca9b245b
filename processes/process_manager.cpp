#include "processes/process_manager.h"

#include "processes/child_spawn.h"
#include "processes/child_waiter.h"
#include "core/utf8.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

std::string_view to_string(ProcessStatus s) {
    return s == ProcessStatus::Running ? "running" : "stopped";
}

void ProcessLog::push(std::string line) {
    std::lock_guard g(mutex_);
    while (!lines_.empty() && (lines_.size() >= kMaxLines || bytes_ + line.size() > kMaxBytes)) {
        bytes_ -= lines_.front().size();
        lines_.pop_front();
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
}

std::vector<std::string> ProcessLog::tail(std::size_t n) const {
    std::lock_guard g(mutex_);
    const std::size_t take = std::min(n, lines_.size());
    return {lines_.end() - static_cast<std::ptrdiff_t>(take), lines_.end()};
}

std::size_t ProcessLog::size() const {
    std::lock_guard g(mutex_);
    return lines_.size();
}

namespace {

enum class Collected { Running, Ended, Error };

// With `c.mutex` held.
Collected collect_held(ChildHandle &c) {
    if (c.wait_status) return Collected::Ended;
    while (true) {
        int st = 0;
        pid_t r = ::waitpid(c.pid, &st, WNOHANG);
        if (r == 0) return Collected::Running;
        if (r == c.pid) {
            c.wait_status = st;
            return Collected::Ended;
        }
        if (errno != EINTR) return Collected::Error;
    }
}

Collected try_collect(ChildHandle &c) {
    std::lock_guard g(c.mutex);
    return collect_held(c);
}

void kill_and_reap(ChildHandle &c) {
    std::lock_guard g(c.mutex);
    if (c.wait_status) return;  // pid may belong to someone else by now
    ::kill(c.pid, SIGKILL);
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(c.pid, &st, 0)) < 0 && errno == EINTR) {
    }
    if (r == c.pid) c.wait_status = st;
}

// One stream's lines: whole lines only, "\r\n" trimmed, invalid UTF-8
// lines dropped, a last unterminated line kept at end of stream. Each byte
// is looked at once; a line longer than kMaxLineBytes keeps its start (cut
// on a character boundary) and the rest up to its line feed is counted.
class LineReader {
public:
    LineReader(const char *tag, std::shared_ptr<ProcessLog> log) : tag_(tag), log_(std::move(log)) {}

    void add(std::string_view fresh) {
        constexpr std::size_t kLimit = ProcessLog::kMaxLineBytes;
        while (!fresh.empty()) {
            const std::size_t nl = fresh.find('\n');
            const std::string_view piece = fresh.substr(0, nl);
            const std::size_t room = kLimit - std::min(kLimit, pending_.size());
            const std::size_t take = std::min(room, piece.size());
            pending_.append(piece.data(), take);
            cut_ += piece.size() - take;
            if (nl == std::string_view::npos) break;
            emit();
            fresh.remove_prefix(nl + 1);
        }
    }

    // End of stream (or a read error: stop, keep the log).
    void end() {
        if (!pending_.empty() || cut_ > 0) emit();
        pending_ = std::string();
    }

private:
    void emit() {
        std::string_view line(pending_);
        if (cut_ == 0 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (cut_ > 0) line = line.substr(0, utf8_cut(line, line.size()));
        const uint64_t left_out = cut_ + (pending_.size() - line.size());
        if (is_valid_utf8(line)) {
            std::string entry;
            entry.reserve(tag_.size() + line.size() + 64);
            entry.append(tag_).append(line);
            if (cut_ > 0) entry += " [... " + std::to_string(left_out) + " more bytes of this line left out]";
            log_->push(std::move(entry));
        }
        pending_.clear();
        cut_ = 0;
    }

    std::string tag_;
    std::shared_ptr<ProcessLog> log_;
    std::string pending_;
    uint64_t cut_ = 0;  // bytes of the pending line past kMaxLineBytes
};

// A managed child as the child waiter sees it: both output streams read into
// the log for as long as they stay open, then its exit collected (under the
// handle's mutex, like every wait for it) as soon as it ends.
class ManagedChildJob : public ChildJob {
public:
    ManagedChildJob(const SpawnedChild &c, const std::shared_ptr<ProcessLog> &log, std::shared_ptr<ChildHandle> child)
        : readers_{LineReader("[stdout] ", log), LineReader("[stderr] ", log)}, child_(std::move(child)) {
        pipes_[0] = c.stdout_fd;
        pipes_[1] = c.stderr_fd;
        for (int fd : pipes_) make_nonblocking(fd);
    }

    ~ManagedChildJob() override {
        for (int i = 0; i < 2; ++i) close_stream(i);
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    int fds(int fds[kMaxFds]) const override {
        fds[0] = pipes_[0];
        fds[1] = pipes_[1];
        // While the manager holds the handle, the ended child's descriptor
        // stays readable: looked at again after kBusyRetry, not in a spin.
        fds[2] = busy_ ? -1 : pidfd_;
        return 3;
    }

    std::optional<Clock::time_point> wake_at() const override {
        if (output_open() || (pidfd_ >= 0 && !busy_)) return std::nullopt;
        return last_look_ + (busy_ ? kBusyRetry : EXIT_LOOK_INTERVAL);
    }

    bool step(const short ready[kMaxFds]) override {
        for (int i = 0; i < 2; ++i)
            if (pipes_[i] >= 0 && ready[i] != 0) read_once(i);
        if (output_open()) return false;
        return look_for_exit();
    }

private:
    // Another thread holds the handle (a kill reaping it): look again soon.
    static constexpr std::chrono::milliseconds kBusyRetry{5};

    bool output_open() const { return pipes_[0] >= 0 || pipes_[1] >= 0; }

    void close_stream(int i) {
        if (pipes_[i] < 0) return;
        ::close(pipes_[i]);
        pipes_[i] = -1;
    }

    void read_once(int i) {
        const PipeRead r = read_pipe(pipes_[i]);
        if (r.state == PipeRead::State::Data) {
            readers_[i].add(r.data);
        } else if (r.state != PipeRead::State::Nothing) {
            readers_[i].end();
            close_stream(i);
        }
    }

    // Output has ended: the child has usually exited, or is about to (the
    // kernel closes its descriptors just before it becomes collectable).
    // True once it is collected (here or by the manager).
    bool look_for_exit() {
        last_look_ = Clock::now();
        std::unique_lock g(child_->mutex, std::try_to_lock);
        busy_ = !g.owns_lock();
        if (busy_) return false;
        // Collected (here or by the manager), or not ours to collect any
        // more: the manager finds that out at its next look.
        if (collect_held(*child_) != Collected::Running) return true;
        // Still running (its output closed): wait for its end. Opened under
        // the handle's mutex, so the process descriptor is this child's.
        if (pidfd_ < 0 && !no_pidfd_) {
            pidfd_ = open_pidfd(child_->pid);
            no_pidfd_ = pidfd_ < 0;
        }
        return false;
    }

    int pipes_[2] = {-1, -1};
    LineReader readers_[2];
    std::shared_ptr<ChildHandle> child_;
    int pidfd_ = -1;
    bool no_pidfd_ = false;
    bool busy_ = false;
    Clock::time_point last_look_ = Clock::now();
};

}  // namespace

ProcessManager::~ProcessManager() {
    auto all = std::move(processes_);
    processes_.clear();
    for (auto &[name, info] : all) kill_and_reap(*info.child);
}

Result<uint32_t> ProcessManager::spawn_with_env(const std::string &name, const std::string &program,
                                           const std::vector<std::string> &args,
                                           const std::optional<EnvMap> &env) {
    kill(name);
    SpawnRequest req{program, args, env, ChildOutput::Pipe};
    SpawnOutcome spawned = spawn_child(req);
    if (const auto *failed = std::get_if<SpawnFailure>(&spawned)) return Failure{failed->error};
    const SpawnedChild &c = std::get<SpawnedChild>(spawned);
    auto log = std::make_shared<ProcessLog>();
    auto child = std::make_shared<ChildHandle>(c.pid);
    // Registered before the child waiter takes it: an exit collected at
    // once lands in the same handle the entry holds.
    processes_[name] = ProcessInfo{child, log, ProcessStatus::Running};
    watch_child(std::make_unique<ManagedChildJob>(c, log, child));
    return static_cast<uint32_t>(c.pid);
}

bool ProcessManager::is_running(const std::string &name) {
    auto it = processes_.find(name);
    if (it == processes_.end()) return false;
    switch (try_collect(*it->second.child)) {
    case Collected::Running: return true;
    case Collected::Ended: it->second.status = ProcessStatus::Stopped; return false;
    case Collected::Error: return false;
    }
    return false;
}

ProcessCheck ProcessManager::check_process(const std::string &name) {
    ProcessCheck out;
    auto it = processes_.find(name);
    if (it == processes_.end()) return out;
    out.logs = it->second.logs->tail(50);
    switch (try_collect(*it->second.child)) {
    case Collected::Running:
        out.state = ProcessCheck::Running{};
        return out;
    case Collected::Ended: {
        const int st = [&] {
            std::lock_guard g(it->second.child->mutex);
            return *it->second.child->wait_status;
        }();
        if (WIFEXITED(st)) out.state = ProcessCheck::Exited{WEXITSTATUS(st)};
        processes_.erase(it);
        return out;
    }
    case Collected::Error:
        processes_.erase(it);
        return out;
    }
    return out;
}

void ProcessManager::kill(const std::string &name) {
    auto it = processes_.find(name);
    if (it == processes_.end()) return;
    ProcessInfo info = std::move(it->second);
    processes_.erase(it);
    kill_and_reap(*info.child);
}

Result<std::vector<std::string>> ProcessManager::get_logs(const std::string &name, std::size_t n) const {
    auto it = processes_.find(name);
    if (it == processes_.end()) return Failure{"Agent '" + name + "' not found"};
    return it->second.logs->tail(n);
}

std::vector<ProcessListEntry> ProcessManager::list() {
    std::vector<ProcessListEntry> out;
    out.reserve(processes_.size());
    for (const auto &[name, info] : processes_) {
        try_collect(*info.child);  // reaps; the stored status is left alone
        out.push_back({name, info.status, static_cast<uint32_t>(info.child->pid)});
    }
    return out;
}
