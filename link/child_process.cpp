#include "link/child_process.h"

#include "runtimes/child_spawn.h"

#include <QCoroSignal>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string sys_error(int err) { return std::strerror(err); }

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Reaps one abandoned child when it exits. Lives on the thread that created
// it (its event loop watches the process descriptor); without a process
// descriptor a plain thread waits for the child instead.
void reap_in_background(pid_t pid, int pidfd) {
    if (pidfd < 0) {
        std::thread([pid]() {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
        return;
    }
    auto *notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pid, pidfd]() {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0) return;  // not yet
        notifier->setEnabled(false);
        ::close(pidfd);
        notifier->deleteLater();
    });
}

// Watches one running child; emits done() once both pipes are at their end
// and the child has exited, or an error occurred, or the deadline passed.
class ChildWatch : public QObject {
    Q_OBJECT
public:
    ChildWatch(pid_t pid, int out_fd, int err_fd, std::chrono::milliseconds deadline) : pid_(pid) {
        fds_[0] = out_fd;
        fds_[1] = err_fd;
        for (int i = 0; i < 2; ++i) {
            notifiers_[i] = std::make_unique<QSocketNotifier>(fds_[i], QSocketNotifier::Read);
            connect(notifiers_[i].get(), &QSocketNotifier::activated, this, [this, i]() { drain(i); });
        }
        pidfd_ = open_pidfd(pid);
        if (pidfd_ >= 0) {
            exit_notifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
            connect(exit_notifier_.get(), &QSocketNotifier::activated, this, [this]() { check_exit(); });
        } else {
            // No process descriptors on this kernel: poll for the exit.
            poll_timer_.setInterval(5);
            connect(&poll_timer_, &QTimer::timeout, this, [this]() { check_exit(); });
            poll_timer_.start();
        }
        deadline_timer_.setSingleShot(true);
        connect(&deadline_timer_, &QTimer::timeout, this, [this]() { finish(ChildOutcome::Kind::TimedOut); });
        deadline_timer_.start(deadline);
    }

    ~ChildWatch() override { close_pipes(); }

    bool finished() const { return finished_; }

    // Gives the child no time at all (a deadline of zero).
    void time_out_now() { finish(ChildOutcome::Kind::TimedOut); }

    // Hands the result over; called once after done().
    ChildOutcome take() {
        ChildOutcome o;
        o.kind = kind_;
        o.exit_code = exit_code_;
        o.out = std::move(buf_[0]);
        o.err = std::move(buf_[1]);
        o.error = error_;
        o.pid = int(pid_);
        return o;
    }

Q_SIGNALS:
    void done();

private:
    void drain(int i) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fds_[i], chunk, sizeof chunk);
            if (n > 0) {
                buf_[i].append(chunk, n);
                continue;
            }
            if (n == 0) {
                eof_[i] = true;
                notifiers_[i]->setEnabled(false);
                maybe_done();
                return;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            error_ = sys_error(errno);
            finish(ChildOutcome::Kind::Failed);
            return;
        }
    }

    void check_exit() {
        if (exited_) return;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return;
        if (r < 0) {
            error_ = sys_error(errno);
            exited_ = true;  // nothing left to reap
            finish(ChildOutcome::Kind::Failed);
            return;
        }
        exited_ = true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (exit_notifier_) exit_notifier_->setEnabled(false);
        poll_timer_.stop();
        maybe_done();
    }

    void maybe_done() {
        if (eof_[0] && eof_[1] && exited_) finish(ChildOutcome::Kind::Exited);
    }

    void close_pipes() {
        for (int i = 0; i < 2; ++i) {
            if (notifiers_[i]) notifiers_[i]->setEnabled(false);
            notifiers_[i].reset();
            if (fds_[i] >= 0) ::close(fds_[i]);
            fds_[i] = -1;
        }
    }

    void finish(ChildOutcome::Kind kind) {
        if (finished_) return;
        finished_ = true;
        kind_ = kind;
        deadline_timer_.stop();
        poll_timer_.stop();
        close_pipes();
        if (exit_notifier_) exit_notifier_->setEnabled(false);
        exit_notifier_.reset();
        if (!exited_) {
            // Left running: reaped in the background once it exits.
            reap_in_background(pid_, pidfd_);
        } else if (pidfd_ >= 0) {
            ::close(pidfd_);
        }
        pidfd_ = -1;
        Q_EMIT done();
    }

    pid_t pid_;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifiers_[2];
    int pidfd_ = -1;
    std::unique_ptr<QSocketNotifier> exit_notifier_;
    QTimer poll_timer_;
    QTimer deadline_timer_;
    QByteArray buf_[2];
    bool eof_[2] = {false, false};
    bool exited_ = false;
    bool finished_ = false;
    int exit_code_ = -1;
    ChildOutcome::Kind kind_ = ChildOutcome::Kind::Failed;
    std::string error_;
};

}  // namespace

QCoro::Task<ChildOutcome> run_child(ChildSpec spec, std::chrono::milliseconds deadline) {
    ChildOutcome outcome;
    if (spec.argv.empty()) {
        outcome.kind = ChildOutcome::Kind::SpawnFailed;
        outcome.error = sys_error(ENOENT);
        co_return outcome;
    }
    SpawnRequest req;
    req.program = spec.argv[0];
    req.args.assign(spec.argv.begin() + 1, spec.argv.end());
    req.env = std::map<std::string, std::string>(spec.extra_env.begin(), spec.extra_env.end());
    const SpawnedChild child = spawn_child(req);
    if (!child.ok()) {
        outcome.kind = ChildOutcome::Kind::SpawnFailed;
        outcome.error = child.error;
        co_return outcome;
    }
    for (int fd : {child.stdout_fd, child.stderr_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    constexpr std::chrono::milliseconds longest{std::numeric_limits<int>::max()};
    const auto limit = std::clamp(deadline, std::chrono::milliseconds(0), longest);
    auto watch = std::make_unique<ChildWatch>(child.pid, child.stdout_fd, child.stderr_fd, limit);
    if (limit.count() == 0) watch->time_out_now();
    if (!watch->finished()) {
        auto done = qCoro(watch.get(), &ChildWatch::done);
        co_await std::move(done);
    }
    co_return watch->take();
}

#include "child_process.moc"
