// The manager of named children: capture, status checks, kill and replace.
#include "core/runtime_thread.h"
#include "core/limits.h"
#include "processes/child_spawn.h"
#include "processes/child_waiter.h"
#include "processes/process_manager.h"
#include "processes/tool_run.h"
#include "support/proc_children.h"
#include "support/coro_test.h"
#include "support/peak_memory.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

// The probes' standard time limit.
const std::chrono::milliseconds kProbe = ToolLimits{}.probe;

bool pid_gone(uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Waits (without the event loop) until `done` holds.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::string> logs_when(ProcessManager &pm, const std::string &name,
                                   const std::function<bool(const std::vector<std::string> &)> &done,
                                   std::chrono::milliseconds limit = 5s) {
    std::vector<std::string> lines;
    wait_until([&] {
        lines = pm.get_logs(name, 5000).value();
        return done(lines);
    }, limit);
    return lines;
}

std::vector<std::string> logs_ending_with(ProcessManager &pm, const std::string &name, const std::string &last,
                                          std::chrono::milliseconds limit = 5s) {
    return logs_when(pm, name, [&](const auto &l) { return !l.empty() && l.back() == last; }, limit);
}

Result<uint32_t> sh(ProcessManager &pm, const std::string &name, const std::string &script) {
    return pm.spawn_with_env(name, "/bin/sh", {"-c", script});
}

}  // namespace

TEST(ProcessManager, KeepsTheLastThousandLinesInOrder) {
    ProcessManager pm;
    ASSERT_TRUE(sh(pm, "many", "i=1; while [ $i -le 1500 ]; do echo line$i; i=$((i+1)); done").ok());
    auto lines = logs_ending_with(pm, "many", "[stdout] line1500");
    ASSERT_EQ(lines.size(), 1000u);
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], "[stdout] line" + std::to_string(501 + i));
    EXPECT_EQ(pm.get_logs("many", 2000)->size(), 1000u);
    EXPECT_TRUE(pm.get_logs("many", 0).ok());
    EXPECT_TRUE(pm.get_logs("many", 0)->empty());
    EXPECT_EQ(pm.get_logs("many", 2).value(), (std::vector<std::string>{"[stdout] line1499", "[stdout] line1500"}));
}

TEST(ProcessManager, SplitsLinesWithoutTearingOrLosingThem) {
    struct Case {
        const char *script;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {R"(printf 'a\r\nb\n')", {"[stdout] a", "[stdout] b"}},
        {R"(printf 'ok1\n\377\376 bad\nok2\n')", {"[stdout] ok1", "[stdout] ok2"}},
        {R"(printf 'caf\303\251\n\300\257\nlast without end')", {"[stdout] café", "[stdout] last without end"}},
        {R"(echo ready 1>&2)", {"[stderr] ready"}},
        {R"(printf 'x\r\r\n\n')", {"[stdout] x\r", "[stdout] "}},
        // A line written in pieces with pauses between them stays whole.
        {R"(printf 'par'; sleep 0.1; printf 'tial\nnext'; sleep 0.1; printf ' one\n')",
         {"[stdout] partial", "[stdout] next one"}},
    };
    ProcessManager pm;
    for (const auto &c : cases) {
        ASSERT_TRUE(sh(pm, "lines", c.script).ok()) << c.script;
        auto lines = logs_ending_with(pm, "lines", c.expected.back());
        EXPECT_EQ(lines, c.expected) << c.script;
    }
}

TEST(ProcessManager, LongLinesAndBothStreams) {
    ProcessManager pm;
    ASSERT_TRUE(sh(pm, "long", "head -c 100000 /dev/zero | tr '\\0' x; echo; echo err 1>&2; echo done").ok());
    auto lines = logs_when(pm, "long", [](const auto &l) { return l.size() == 3; });
    ASSERT_EQ(lines.size(), 3u);
    std::string long_line = "[stdout] " + std::string(100000, 'x');
    EXPECT_NE(std::find(lines.begin(), lines.end(), long_line), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[stderr] err"), lines.end());
}

TEST(ProcessManager, CheckProcessReportsExitCodesAndSignals) {
    ProcessManager pm;
    ASSERT_TRUE(sh(pm, "three", "echo bye; exit 3").ok());
    logs_ending_with(pm, "three", "[stdout] bye");  // the readers are not ordered with the exit
    ASSERT_TRUE(wait_until([&] { return !pm.is_running("three"); }));
    ProcessCheck c = pm.check_process("three");
    EXPECT_FALSE(c.running());
    EXPECT_EQ(c.exit_code(), 3);
    EXPECT_EQ(c.logs, std::vector<std::string>{"[stdout] bye"});
    EXPECT_FALSE(pm.contains("three"));
    ProcessCheck again = pm.check_process("three");
    EXPECT_TRUE(again.logs.empty());
    EXPECT_FALSE(again.running());
    EXPECT_FALSE(again.exit_code());

    ASSERT_TRUE(sh(pm, "signalled", "kill -9 $$").ok());
    ProcessCheck s;
    ASSERT_TRUE(wait_until([&] {
        s = pm.check_process("signalled");
        return !s.running();
    }));
    EXPECT_FALSE(s.exit_code());

    ASSERT_TRUE(sh(pm, "alive", "sleep 30").ok());
    ProcessCheck r = pm.check_process("alive");
    EXPECT_TRUE(r.running());
    EXPECT_FALSE(r.exit_code());
    EXPECT_TRUE(pm.contains("alive"));

    // Only the last 50 lines.
    ASSERT_TRUE(sh(pm, "sixty", "i=1; while [ $i -le 60 ]; do echo $i; i=$((i+1)); done").ok());
    logs_ending_with(pm, "sixty", "[stdout] 60");
    ProcessCheck sixty;
    ASSERT_TRUE(wait_until([&] {
        sixty = pm.check_process("sixty");
        return !sixty.running();
    }));
    ASSERT_EQ(sixty.logs.size(), 50u);
    EXPECT_EQ(sixty.logs.front(), "[stdout] 11");
    EXPECT_EQ(sixty.exit_code(), 0);
}

TEST(ProcessManager, UnknownNames) {
    ProcessManager pm;
    auto l = pm.get_logs("nobody", 10);
    EXPECT_FALSE(l.ok());
    EXPECT_EQ(l.error(), "Agent 'nobody' not found");
    EXPECT_FALSE(pm.is_running("nobody"));
    ProcessCheck c = pm.check_process("nobody");
    EXPECT_TRUE(c.logs.empty());
    EXPECT_FALSE(c.running());
    EXPECT_FALSE(c.exit_code());
    pm.kill("nobody");
    EXPECT_TRUE(pm.list().empty());
}

TEST(ProcessManager, RespawnUnderANameKillsTheOldChild) {
    ProcessManager pm;
    Result<uint32_t> first = pm.spawn_with_env("a", "sleep", {"100"});
    ASSERT_TRUE(first) << first.error();
    Result<uint32_t> second = pm.spawn_with_env("a", "sleep", {"100"});
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(pid_gone(*first));  // signalled and reaped
    auto list = pm.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pid, *second);

    // A failed start under a taken name leaves no child under it.
    Result<uint32_t> failed = pm.spawn_with_env("a", "no-such-program-kestrum", {});
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(pid_gone(*second));
    EXPECT_TRUE(pm.list().empty());
}

TEST(ProcessManager, StatusTurnsStoppedOnlyWhenAsked) {
    ProcessManager pm;
    Result<uint32_t> quick = sh(pm, "quick", "exit 0");
    ASSERT_TRUE(quick);
    ASSERT_TRUE(wait_until([&] { return test_proc::ended(*quick); }));
    ASSERT_EQ(pm.list().size(), 1u);
    EXPECT_EQ(pm.list()[0].status, ProcessStatus::Running);  // nobody asked yet
    ASSERT_TRUE(wait_until([&] { return !pm.is_running("quick"); }));
    auto list = pm.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(to_string(list[0].status), "stopped");
    EXPECT_EQ(list[0].pid, *quick);
    pm.kill("quick");  // collected already: no signal, entry removed
    EXPECT_TRUE(pm.list().empty());
}

TEST(ProcessManager, KillEndsAndReaps) {
    ProcessManager pm;
    Result<uint32_t> r = pm.spawn_with_env("k", "sleep", {"100"});
    ASSERT_TRUE(r);
    EXPECT_TRUE(pm.is_running("k"));
    pm.kill("k");
    EXPECT_TRUE(pid_gone(*r));
    EXPECT_FALSE(pm.contains("k"));
}

TEST(ProcessManager, LooksBareProgramsUpOnTheChildsOwnPath) {
    QTemporaryDir dir;
    write_file(std::filesystem::path(dir.path().toStdString()) / "only-here-tool",
               "#!/bin/sh\necho found-it \"$1\"\n", true);
    ProcessManager pm;
    Result<uint32_t> r = pm.spawn_with_env("t", "only-here-tool", {"x"},
                                           EnvMap{{"PATH", dir.path().toStdString() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(logs_ending_with(pm, "t", "[stdout] found-it x").size(), 1u);

    Result<uint32_t> missing = pm.spawn_with_env("u", "only-here-tool", {});  // the app's PATH
    EXPECT_FALSE(missing);
    EXPECT_FALSE(pm.contains("u"));
}

TEST(ProcessManager, EnvironmentIsLaidOverTheInheritedOne) {
    ScopedEnv inherited("KESTRUM_TEST_INHERITED", std::string("kept"));
    ScopedEnv overridden("KESTRUM_TEST_OVERRIDE", std::string("old"));
    ProcessManager pm;
    ASSERT_TRUE(pm.spawn_with_env("e", "/bin/sh",
                                  {"-c", "echo $KESTRUM_TEST_INHERITED $KESTRUM_TEST_OVERRIDE $KESTRUM_TEST_NEW"},
                                  EnvMap{{"KESTRUM_TEST_OVERRIDE", "new"}, {"KESTRUM_TEST_NEW", "added"}})
                    .ok());
    EXPECT_EQ(logs_ending_with(pm, "e", "[stdout] kept new added").size(), 1u);
}

// Readers see end of stream as soon as their own child is done, even while
// long-lived children started at the same moment (from other threads) run:
// no child inherits another child's pipe.
TEST(ProcessManager, ALongLivedChildDoesNotKeepAnotherChildsReadersAlive) {
    // Long-lived children started from another thread while the short ones
    // start here; they stay alive until the short ones have been checked.
    ProcessManager sleepers;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::thread spawner([&] {
        for (int i = 0; !stop && i < 300; ++i)
            if (sleepers.spawn_with_env("s" + std::to_string(i), "sleep", {"30"}).ok()) ++started;
    });
    wait_until([&] { return started > 0; });
    ProcessManager pm;
    // The last line has no line end: it enters the log only at end of stream.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(pm.spawn_with_env("short" + std::to_string(i), "printf", {"end"}).ok());
    stop = true;
    spawner.join();
    for (int i = 0; i < 40; ++i) {
        std::string name = "short" + std::to_string(i);
        EXPECT_EQ(logs_ending_with(pm, name, "[stdout] end", 3s).size(), 1u) << name;
    }

    // The simple order too: a sleeper started after a short child.
    ASSERT_TRUE(pm.spawn_with_env("first", "sh", {"-c", "sleep 0.2; printf tail"}).ok());
    ASSERT_TRUE(sleepers.spawn_with_env("later", "sleep", {"30"}).ok());
    EXPECT_EQ(logs_ending_with(pm, "first", "[stdout] tail").size(), 1u);
}

TEST(ChildSpawn, RunToolCapturesOutputAndExitCode) {
    ToolRun ok = run_tool("/bin/sh", {"-c", "echo out; echo err 1>&2; exit 4"}, std::nullopt, kProbe);
    EXPECT_TRUE(ok.started());
    EXPECT_EQ(ok.exit_code(), 4);
    EXPECT_EQ(ok.out, "out\n");
    EXPECT_EQ(ok.err, "err\n");
    ToolRun missing = run_tool("no-such-program-kestrum", {}, std::nullopt, kProbe);
    EXPECT_FALSE(missing.started());
    ASSERT_TRUE(std::holds_alternative<ToolRun::NotStarted>(missing.outcome));
    EXPECT_FALSE(std::get<ToolRun::NotStarted>(missing.outcome).error.empty());
}

TEST(ChildSpawn, ResolveProgramFollowsExecvpRules) {
    QTemporaryDir dir;
    auto d = std::filesystem::path(dir.path().toStdString());
    write_file(d / "tool", "#!/bin/sh\n", true);
    write_file(d / "plain", "not executable", false);
    std::filesystem::create_directories(d / "folder" / "tool2");
    EXPECT_EQ(resolve_program("tool", "/nonexistent:" + d.string()).value(), (d / "tool").string());
    const auto plain = resolve_program("plain", d.string());
    EXPECT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Permission denied (os error 13)");
    EXPECT_FALSE(resolve_program("tool2", (d / "folder").string()));
    EXPECT_EQ(resolve_program("./rel/x", "").value(), "./rel/x");
    EXPECT_FALSE(resolve_program("", d.string()));
}

namespace {

QCoro::Task<> wait_for_marker(std::string marker, int *ended) {
    auto run = run_tool_async("sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done", marker}, std::nullopt, kProbe);
    const ToolRun r = co_await std::move(run);
    if (r.exit_code() == 0) ++*ended;
}

QCoro::Task<> file_work(bool *done) {
    auto job = [] { return 7; };
    *done = co_await run_blocking(std::move(job)) == 7;
}

}  // namespace

// Runs waiting for their programs never hold Qt's thread pool: file work
// awaited meanwhile still gets its turn.
TEST(ToolRun, WaitingRunsLeaveQtsPoolFree) {
    QTemporaryDir dir;
    const std::string marker = dir.path().toStdString() + "/go";
    const int n = QThreadPool::globalInstance()->maxThreadCount() + 1;
    int ended = 0;
    std::vector<QCoro::Task<>> runs;
    for (int i = 0; i < n; ++i) runs.push_back(wait_for_marker(marker, &ended));
    bool done = false;
    auto work = file_work(&done);
    EXPECT_TRUE(spin_until([&] { return done; }, 10s));
    EXPECT_EQ(ended, 0);
    write_file(std::filesystem::path(marker), "", false);
    EXPECT_TRUE(spin_until([&] { return ended == n; }, 10s));
}

// A tool run never waits on standard input, and it ends when the program
// ends even if something the program started still holds its output.
TEST(ToolRun, StdinIsClosedAndALeftoverChildDoesNotHoldTheRun) {
    const auto t0 = std::chrono::steady_clock::now();
    ToolRun read = run_tool("sh", {"-c", "cat; echo done"}, std::nullopt, kProbe);
    EXPECT_EQ(read.exit_code(), 0);
    EXPECT_EQ(read.out, "done\n");
    ToolRun left = run_tool("sh", {"-c", "sleep 5 & echo hi"}, std::nullopt, kProbe);
    EXPECT_EQ(left.exit_code(), 0);
    EXPECT_EQ(left.out, "hi\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

// A line with no end in sight: each byte is looked at once, the line keeps
// its first MiB and says how much was cut, memory stays bounded.
TEST(ProcessManager, VeryLongLineIsCutInBoundedMemoryAndTime) {
    ProcessManager pm;
    test_peak::Watch watch;
    ASSERT_TRUE(sh(pm, "long", "head -c 200000000 /dev/zero | tr '\\0' x; echo; echo done").ok());
    const auto lines = logs_ending_with(pm, "long", "[stdout] done", 60s);
    watch.print("200 MB line");
    EXPECT_LT(watch.grown_mib(), 100.0);
    EXPECT_LT(watch.cpu(), 3.0);
    ASSERT_EQ(lines.size(), 2u);
    const std::size_t limit = ProcessLog::kMaxLineBytes;
    const std::string note = " [... " + std::to_string(200'000'000 - limit) + " more bytes of this line left out]";
    EXPECT_EQ(lines[0], "[stdout] " + std::string(limit, 'x') + note);
}

// The log is bounded in bytes as well as in lines: the oldest lines go.
TEST(ProcessManager, LogIsCappedInBytes) {
    ProcessManager pm;
    // 40 lines of 1 MiB less the tag, each with its number at its start.
    ASSERT_TRUE(sh(pm, "wide", "i=1; while [ $i -le 40 ]; do printf '%04d' $i; head -c 1048560 /dev/zero | tr '\\0' y; "
                               "echo; i=$((i+1)); done; echo done")
                    .ok());
    const auto lines = logs_ending_with(pm, "wide", "[stdout] done", 30s);
    std::size_t bytes = 0;
    for (const auto &l : lines) bytes += l.size();
    EXPECT_LE(bytes, ProcessLog::kMaxBytes);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_LT(lines.size(), 40u);
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 13), "[stdout] 0040");
}

namespace {

int thread_count() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

long last_number(ProcessManager &pm, const std::string &name) {
    const auto lines = pm.get_logs(name, 1).value();
    return lines.empty() ? -1 : std::stol(lines.back().substr(std::string("[stdout] ").size()));
}

}  // namespace

// Children that write without a pause take no turn from the others: each of
// many children writing more than its pipe holds is read to its end, and the
// ones that keep writing are still read for as long as they live.
TEST(ChildWaiter, EveryChildIsReadWhileOthersWriteWithoutPause) {
    ProcessManager pm;
    ASSERT_TRUE(sh(pm, "lines", "exec tr '\\0' '\\n' < /dev/zero").ok());  // killed with the manager
    ASSERT_TRUE(sh(pm, "count", "i=0; while :; do echo $i; i=$((i+1)); done").ok());
    constexpr int n = 30;
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(sh(pm, "w" + std::to_string(i), "head -c 300000 /dev/zero | tr '\\0' a; echo; echo done").ok());
    for (int i = 0; i < n; ++i) {
        const std::string name = "w" + std::to_string(i);
        const auto lines = logs_ending_with(pm, name, "[stdout] done", 20s);
        ASSERT_EQ(lines.size(), 2u) << name;
        EXPECT_EQ(lines[0].size(), std::string("[stdout] ").size() + 300000) << name;
    }
    const long seen = last_number(pm, "count");
    EXPECT_TRUE(wait_until([&] { return last_number(pm, "count") > seen; }));
    EXPECT_EQ(pm.get_logs("lines", 1).value(), std::vector<std::string>{"[stdout] "});
}

// Waiting takes no thread per child: managed children and children left to
// be collected share the one waiting thread, and every one of them is
// collected once it ends.
TEST(ChildWaiter, OneThreadWaitsForManyChildrenAndLeavesNoZombie) {
    const int threads_before = thread_count();
    ProcessManager pm;
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(pm.spawn_with_env("s" + std::to_string(i), "sleep", {"30"}).ok());
    std::vector<pid_t> left;
    for (int i = 0; i < 40; ++i) {
        SpawnRequest req{"sleep", {"0.3"}, std::nullopt, ChildOutput::Inherit, true};
        const SpawnOutcome spawned = spawn_child(req);
        ASSERT_TRUE(std::holds_alternative<SpawnedChild>(spawned)) << std::get<SpawnFailure>(spawned).error;
        const SpawnedChild &c = std::get<SpawnedChild>(spawned);
        reap_in_background(c.pid);
        left.push_back(c.pid);
    }
    EXPECT_LE(thread_count(), threads_before + 2);
    EXPECT_TRUE(wait_until([&] {
        return std::all_of(left.begin(), left.end(),
                           [](pid_t pid) { return !test_proc::stat_text(std::to_string(pid)); });
    }));
    EXPECT_EQ(test_proc::zombie_children(), 0);
}
