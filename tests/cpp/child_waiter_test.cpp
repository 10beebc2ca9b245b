// The child waiter under hostile children and hostile jobs: every wait ends,
// one bad job stops no other child's reading, and no descriptor outlives
// its child.
#include "core/os_error.h"
#include "core/runtime_thread.h"
#include "processes/child_spawn.h"
#include "processes/child_waiter.h"
#include "processes/process_manager.h"
#include "processes/tool_run.h"
#include "support/coro_test.h"
#include "support/proc_children.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

int open_fds() { return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size()); }

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A job that takes one step at once and then does `what` in it.
class OneStepJob : public ChildJob {
public:
    explicit OneStepJob(std::function<void()> what) : what_(std::move(what)) {}
    int fds(int[kMaxFds]) const override { return 0; }
    std::optional<Clock::time_point> wake_at() const override { return at_; }
    bool step(const short *) override {
        what_();
        return true;
    }

private:
    std::function<void()> what_;
    Clock::time_point at_ = Clock::now();
};

ProgramRun with_deadline(std::chrono::milliseconds d) {
    return ProgramRun{d, ProgramRun::AtDeadline::KillGroup, false};
}

}  // namespace

// A job that throws something that is not a std::exception ends alone: the
// waiter goes on reading every other child.
TEST(ChildWaiter, AJobThatThrowsAnythingEndsAlone) {
    std::atomic<int> stepped{0};
    watch_child(std::make_unique<OneStepJob>([&] {
        ++stepped;
        throw 42;
    }));
    watch_child(std::make_unique<OneStepJob>([&] {
        ++stepped;
        throw std::runtime_error("bad step");
    }));
    ASSERT_TRUE(wait_until([&] { return stepped == 2; }, 5s));
    const ToolRun r = run_program("sh", {"-c", "echo ok"}, std::nullopt, with_deadline(10s));
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "ok\n");
}

// Both waits for a run (blocking and awaited) end by the run's deadline (and its graces)
// even when the waiter cannot answer; the answer that comes later is
// harmless.
TEST(ToolRun, BothWaitsEndWhenTheWaiterIsStuck) {
    std::atomic<bool> released{false};
    std::atomic<bool> stuck{false};
    watch_child(std::make_unique<OneStepJob>([&] {
        stuck = true;
        while (!released) std::this_thread::sleep_for(5ms);
    }));
    ASSERT_TRUE(wait_until([&] { return stuck.load(); }, 5s));
    const auto t0 = Clock::now();
    auto awaited = task_as_optional(run_program_async("sh", {"-c", "echo late"}, std::nullopt, with_deadline(100ms)));
    const ToolRun r = run_program("sh", {"-c", "echo late"}, std::nullopt, with_deadline(100ms));
    const auto took = Clock::now() - t0;
    EXPECT_TRUE(r.timed_out());
    EXPECT_LT(took, 100ms + KILLED_GROUP_GRACE + RUN_ANSWER_GRACE + 2s);
    std::optional<ToolRun> a;
    EXPECT_TRUE(spin_until([&] { return awaited.isReady(); }, 3s));
    if (awaited.isReady()) a = QCoro::waitFor(std::move(awaited));
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->timed_out());
    released = true;
    // The waiter takes up the run it left and answers nobody.
    const ToolRun after = run_program("sh", {"-c", "echo again"}, std::nullopt, with_deadline(10s));
    EXPECT_EQ(after.out, "again\n");
    EXPECT_TRUE(wait_until([] { return test_proc::zombie_children() == 0; }, 5s));
}

// Hundreds of short runs at once, a thousand children left to be collected
// and three hundred managed children: once they have ended, the app holds
// the descriptors it held before and no zombie.
TEST(ChildWaiter, ManyChildrenLeaveNoDescriptorAndNoZombie) {
    // The waiter's own wake-up descriptor is opened on first use: before counting.
    ASSERT_TRUE(run_program("true", {}, std::nullopt, with_deadline(10s)).ok());
    const int fds_before = open_fds();
    const auto t0 = Clock::now();
    {
        std::vector<std::thread> runners;
        std::atomic<int> ok{0};
        for (int t = 0; t < 20; ++t)
            runners.emplace_back([&] {
                for (int i = 0; i < 10; ++i)
                    if (run_program("true", {}, std::nullopt, with_deadline(30s)).ok()) ++ok;
            });
        for (int i = 0; i < 1000; ++i) {
            SpawnRequest req{"true", {}, std::nullopt, ChildOutput::Pipe, true};
            const SpawnOutcome spawned = spawn_child(req);
            ASSERT_TRUE(std::holds_alternative<SpawnedChild>(spawned)) << std::get<SpawnFailure>(spawned).error;
            const SpawnedChild &c = std::get<SpawnedChild>(spawned);
            ::close(c.stdout_fd);  // abandoned: nobody reads it any more
            ::close(c.stderr_fd);
            reap_in_background(c.pid);
        }
        for (auto &t : runners) t.join();
        EXPECT_EQ(ok.load(), 200);
    }
    {
        ProcessManager pm;
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(pm.spawn_with_env("m" + std::to_string(i), "sh", {"-c", "echo $$"}).ok());
        EXPECT_TRUE(wait_until([&] { return test_proc::zombie_children() == 0 && open_fds() <= fds_before; }, 20s));
        EXPECT_EQ(pm.list().size(), 300u);
    }
    std::printf("[ measure  ] 200 runs, 1000 left, 300 managed: %.2f s, fds %d -> %d\n",
                std::chrono::duration<double>(Clock::now() - t0).count(), fds_before, open_fds());
    EXPECT_TRUE(wait_until([&] { return test_proc::zombie_children() == 0; }, 10s));
    EXPECT_EQ(open_fds(), fds_before);
}

// Managed children flooding their pipes (endless empty lines, endless
// "y") take no run's turn: short runs still end promptly, one after another.
TEST(ChildWaiter, RunsEndPromptlyWhileManagedChildrenFlood) {
    ProcessManager pm;
    ASSERT_TRUE(pm.spawn_with_env("lines", "sh", {"-c", "exec tr '\\0' '\\n' < /dev/zero"}).ok());
    ASSERT_TRUE(pm.spawn_with_env("yes", "yes", {}).ok());
    std::this_thread::sleep_for(200ms);
    Clock::duration slowest{};
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        const ToolRun r = run_program("sh", {"-c", "echo hi"}, std::nullopt, with_deadline(30s));
        slowest = std::max(slowest, Clock::now() - t0);
        ASSERT_EQ(r.out, "hi\n");
    }
    std::printf("[ measure  ] slowest of 20 runs beside two floods: %.1f ms\n",
                std::chrono::duration<double, std::milli>(slowest).count());
    EXPECT_LT(slowest, 5s);
}

namespace {

QCoro::Task<> await_run(std::atomic<int> *resumed) {
    std::vector<std::string> args{"-c", "sleep 0.3; echo x"};
    auto run = run_program_async("sh", std::move(args), std::nullopt, with_deadline(10s));
    ToolRun r = co_await std::move(run);
    if (r.out == "x\n") ++*resumed;
}

}  // namespace

// Answers that come after their awaiter is gone are harmless: a task
// dropped while it waits still ends on its own, and coroutines of a runtime
// that has stopped are never resumed by the answers that come later.
TEST(ToolRun, AnswersAfterTheirAwaiterIsGoneAreHarmless) {
    static std::atomic<int> dropped{0};
    { auto task = await_run(&dropped); }
    EXPECT_TRUE(spin_until([] { return dropped == 1; }, 10s));

    static std::atomic<int> stopped{0};
    {
        Runtime runtime;
        for (int i = 0; i < 20; ++i) runtime.spawn([] { return await_run(&stopped); });
        std::this_thread::sleep_for(100ms);  // every run is waiting for its program
    }
    EXPECT_TRUE(wait_until([] { return test_proc::zombie_children() == 0; }, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stopped, 0);
}

namespace {

// The pid of this process's child whose command line holds `marker`.
pid_t child_with(const std::string &marker) {
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f("/proc/" + name + "/cmdline");
        if (!f.open(QIODevice::ReadOnly) || !f.readAll().contains(marker.c_str())) continue;
        const auto text = test_proc::stat_text(name.toStdString());
        char state = 0;
        long ppid = 0;
        if (text && test_proc::state_and_parent(*text, state, ppid) && ppid == ::getpid()) return name.toInt();
    }
    return -1;
}

}  // namespace

// Children that stop, close their output and keep running, or print one
// endless line: each run ends by its deadline with its group killed, and
// keeps its output's ends only.
TEST(ToolRun, HostileChildrenEndByTheirDeadline) {
    const char *scripts[] = {
        "echo before; kill -STOP $$; echo after",
        "exec >&- 2>&-; sleep 30",
        "exec tr '\\0' x < /dev/zero",
        "(sleep 30; echo grandchild) & exec sleep 30",
    };
    ProgramRun how = with_deadline(300ms);
    how.keep_bytes = 1024;
    for (const char *script : scripts) {
        const auto t0 = Clock::now();
        const ToolRun r = run_program("sh", {"-c", script}, std::nullopt, how);
        EXPECT_TRUE(r.timed_out()) << script;
        EXPECT_LT(Clock::now() - t0, 300ms + KILLED_GROUP_GRACE) << script;
        EXPECT_LE(r.out.size(), 2 * how.keep_bytes) << script;
    }
    EXPECT_TRUE(wait_until([] { return test_proc::zombie_children() == 0; }, 5s));
}

// A run whose child someone else collects ends at once as not watched,
// with the system's text (when the waiter collects it first, as ended).
TEST(ToolRun, AChildCollectedElsewhereEndsItsRun) {
    const std::string marker = "collected-elsewhere-" + std::to_string(::getpid());
    std::optional<ToolRun> r;
    std::thread runner([&] { r = run_program("sh", {"-c", "sleep 0.5 # " + marker}, std::nullopt, with_deadline(20s)); });
    pid_t pid = -1;
    ASSERT_TRUE(wait_until([&] { return (pid = child_with(marker)) > 0; }, 5s));
    int status = 0;
    const bool collected_here = ::waitpid(pid, &status, 0) == pid;  // waits in the kernel for its end
    const auto t0 = Clock::now();
    runner.join();
    EXPECT_LT(Clock::now() - t0, 2s);
    ASSERT_TRUE(r.has_value());
    if (collected_here) {
        const auto *unwatched = std::get_if<ToolRun::Unwatched>(&r->outcome);
        ASSERT_NE(unwatched, nullptr);
        EXPECT_EQ(unwatched->failure, errno_text(ECHILD));
    } else {
        EXPECT_EQ(r->exit_code(), 0);
    }
}

namespace {

// The size of the block every thread of `program` gets for its
// thread_local variables (the PT_TLS segment), or -1 when it cannot be read.
long long thread_block_bytes(const char *program) {
    QFile f(QString::fromUtf8(program));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray head = f.read(sizeof(Elf64_Ehdr));
    if (head.size() != qsizetype(sizeof(Elf64_Ehdr)) || !head.startsWith(ELFMAG) || head[EI_CLASS] != ELFCLASS64)
        return -1;
    Elf64_Ehdr eh;
    std::memcpy(&eh, head.constData(), sizeof eh);
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || !f.seek(qint64(eh.e_phoff))) return -1;
    const QByteArray table = f.read(qint64(eh.e_phnum) * eh.e_phentsize);
    if (table.size() != qint64(eh.e_phnum) * eh.e_phentsize) return -1;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, table.constData() + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_TLS) return (long long)ph.p_memsz;
    }
    return 0;
}

}  // namespace

// Every thread of the app, the web engine's fifty or so among them, gets a
// copy of the program's thread_local variables, written as it starts: a
// large buffer there costs its size in private memory per thread. The pipe
// reader's piece is made on a thread's first read instead.
TEST(ChildWaiter, ThreadsStartWithoutALargeThreadLocalBlock) {
    for (const char *program : {KESTRUM_APP_PATH, KESTRUM_CMD_PATH}) {
        SCOPED_TRACE(program);
        const long long bytes = thread_block_bytes(program);
        ASSERT_GE(bytes, 0) << "cannot read the program's headers";
        EXPECT_LE(bytes, 1024);
    }
}

// More than one piece through the reader: every byte, in order, no piece
// larger than READ_PIECE_BYTES, then the end.
TEST(ChildWaiter, PipeReadsHandOnEveryByteInPieces) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string sent(READ_PIECE_BYTES * 2 + 1000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = char('a' + i % 26);
    std::thread writer([&]() {
        std::size_t at = 0;
        while (at < sent.size()) {
            const ssize_t w = ::write(fds[1], sent.data() + at, sent.size() - at);
            if (w <= 0) break;
            at += std::size_t(w);
        }
        ::close(fds[1]);
    });
    std::string got;
    for (;;) {
        const PipeRead r = read_pipe(fds[0]);  // blocking: Data or End
        ASSERT_NE(r.state, PipeRead::State::Failed) << std::strerror(r.error);
        if (r.state == PipeRead::State::End) break;
        EXPECT_LE(r.data.size(), READ_PIECE_BYTES);
        got.append(r.data);
    }
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(got, sent);
}
