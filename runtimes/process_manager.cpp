#include "runtimes/process_manager.h"

#include "runtimes/child_spawn.h"
#include "core/utf8.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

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

Collected try_collect(ChildHandle &c) {
    std::lock_guard g(c.mutex);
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

// A child whose output has ended has usually exited, or is about to: the
// kernel closes its descriptors just before it becomes collectable. Look a
// few times, briefly; what is still running then is collected at listing.
void collect_after_output_ended(ChildHandle &c) {
    for (int i = 0; i < 20; ++i) {
        if (try_collect(c) != Collected::Running) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One reader per stream: whole lines only, "\r\n" trimmed, invalid UTF-8
// lines dropped, a last unterminated line kept at end of stream. Each byte
// is looked at once; a line longer than kMaxLineBytes keeps its start (cut
// on a character boundary) and the rest up to its line feed is counted.
void read_child_output(int fd, std::string tag, std::shared_ptr<ProcessLog> log,
                       std::shared_ptr<ChildHandle> child) {
    constexpr std::size_t kLimit = ProcessLog::kMaxLineBytes;
    std::string pending;
    uint64_t cut = 0;  // bytes of the pending line past kLimit
    char buf[65536];
    auto emit = [&]() {
        std::string_view line(pending);
        if (cut == 0 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (cut > 0)
            while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.remove_suffix(1);
        if (cut > 0 && !line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.remove_suffix(1);
        const uint64_t left_out = cut + (pending.size() - line.size());
        if (is_valid_utf8(line)) {
            std::string entry;
            entry.reserve(tag.size() + line.size() + 64);
            entry.append(tag).append(line);
            if (cut > 0) entry += " [... " + std::to_string(left_out) + " more bytes of this line left out]";
            log->push(std::move(entry));
        }
        pending.clear();
        cut = 0;
    };
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // end of stream (or a read error: stop, keep the log)
        std::string_view fresh(buf, static_cast<std::size_t>(r));
        while (!fresh.empty()) {
            const std::size_t nl = fresh.find('\n');
            const std::string_view piece = fresh.substr(0, nl);
            const std::size_t room = kLimit - std::min(kLimit, pending.size());
            const std::size_t take = std::min(room, piece.size());
            pending.append(piece.data(), take);
            cut += piece.size() - take;
            if (nl == std::string_view::npos) break;
            emit();
            fresh.remove_prefix(nl + 1);
        }
    }
    if (!pending.empty() || cut > 0) emit();
    ::close(fd);
    if (--child->open_streams == 0) collect_after_output_ended(*child);
}

void start_reader(int fd, const char *tag, const std::shared_ptr<ProcessLog> &log,
                  const std::shared_ptr<ChildHandle> &child) {
    if (fd < 0) return;
    ++child->open_streams;
    try {
        std::thread(read_child_output, fd, std::string(tag), log, child).detach();
    } catch (...) {
        --child->open_streams;
        ::close(fd);  // no thread: the child's writes to this stream will fail
    }
}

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
    SpawnedChild c = spawn_child(req);
    if (!c.ok()) return Failure{c.error};
    auto log = std::make_shared<ProcessLog>();
    auto child = std::make_shared<ChildHandle>(c.pid);
    // Registered before the readers start: a reader that collects the exit
    // at once finds the same handle the entry holds.
    processes_[name] = ProcessInfo{child, log, ProcessStatus::Running};
    start_reader(c.stdout_fd, "[stdout] ", log, child);
    start_reader(c.stderr_fd, "[stderr] ", log, child);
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
        out.running = true;
        return out;
    case Collected::Ended: {
        const int st = [&] {
            std::lock_guard g(it->second.child->mutex);
            return *it->second.child->wait_status;
        }();
        if (WIFEXITED(st)) out.exit_code = WEXITSTATUS(st);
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
