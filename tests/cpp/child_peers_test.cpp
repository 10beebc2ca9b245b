// Children and local peers that hang, exit early or stand in the way: tool
// runs end at their deadline (and free the process manager), a stranger on a
// runtime's port is neither killed nor reported, children that end on their
// own are collected, and loopback requests end at their whole-exchange limit.
#include "runtimes/agents.h"
#include "runtimes/copaw_control.h"
#include "processes/local_http.h"
#include "runtimes/openclaw_gateway.h"
#include "processes/port_owners.h"
#include "processes/process_manager.h"
#include "processes/tool_run.h"
#include "support/agent_fakes.h"
#include "support/coro_test.h"
#include "support/foreign_process.h"
#include "support/proc_children.h"
#include "support/runtime_state.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

using namespace std::chrono_literals;

using test_proc::ended;
using test_proc::zombie_children;

namespace {

// A missing or empty file leaves pid at 0, which the waits below treat as not yet written.
long read_pid(const QString &path) {
    long pid = 0;
    std::ifstream(path.toStdString()) >> pid;
    return pid;
}

}  // namespace

// --- tool runs -------------------------------------------------------------

TEST(ToolDeadline, AHungToolIsEndedWithItsHelpersAndCountsAsFailed) {
    AgentHome h;
    // The probe limit is 400 ms and the install limit 600 ms. Each case passes one of them to
    // run_tool.
    const ToolLimits limits{400ms, 600ms};
    const std::string pids = (h.home + "/pids").toStdString();
    struct Case {
        const char *what;
        std::string body;
        std::chrono::milliseconds limit;
    };
    // Each body appends its shell's pid to the pids file, and the third also appends its
    // background helper's pid, so every process can be checked after the timeout. The cases are a
    // plain sleep, a sleep after closing stdout and stderr, a helper keeping the pipes open, and a
    // busy loop that ignores SIGTERM.
    const Case cases[] = {
        {"sleeps", "echo $$ >> '" + pids + "'; exec /bin/sleep 600", limits.probe},
        {"closes its output, then sleeps", "echo $$ >> '" + pids + "'; exec >/dev/null 2>&1; exec /bin/sleep 600",
         limits.probe},
        {"leaves a helper holding the pipes", "/bin/sleep 600 & echo $! >> '" + pids + "'; echo $$ >> '" + pids +
                                                  "'; wait",
         limits.install},
        {"ignores the termination signal", "trap '' TERM; echo $$ >> '" + pids + "'; while :; do :; done",
         limits.install},
    };
    for (const Case &c : cases) {
        // The file is removed before each case, so the pids read afterwards belong to that case
        // alone.
        QFile::remove(QString::fromStdString(pids));
        h.tool("hangs", c.body);
        const ToolRun r = run_tool("hangs", {"--version"}, std::nullopt, c.limit);
        EXPECT_TRUE(r.started()) << c.what;
        EXPECT_TRUE(r.timed_out()) << c.what;
        EXPECT_FALSE(r.ok()) << c.what;
        // A run ended by the deadline has no exit code at all, not a failing one.
        EXPECT_FALSE(r.exit_code().has_value()) << c.what;
        EXPECT_NE(r.err_text().find("did not finish in time"), std::string::npos) << c.what;
        std::ifstream in(pids);
        long pid = 0;
        int seen = 0;
        while (in >> pid) {
            ++seen;
            // Each recorded pid, the helper's included, must be gone within 5 s after run_tool
            // returns.
            EXPECT_TRUE(spin_until([pid] { return ended(pid); }, 5s)) << c.what << ": " << pid << " still runs";
        }
        EXPECT_GT(seen, 0) << c.what;
    }
    // A quick tool is untouched by the limit.
    h.tool("quick", "echo fine; exit 3");
    // The quick tool exits well inside the 400 ms probe limit, so its exit code 3 and its output
    // come back intact.
    const ToolRun quick = run_tool("quick", {}, std::nullopt, limits.probe);
    EXPECT_FALSE(quick.timed_out());
    EXPECT_EQ(quick.exit_code(), 3);
    EXPECT_EQ(quick.out, "fine\n");
}

TEST(ToolDeadline, AHungVersionProbeDoesNotHoldTheOtherAgentCommands) {
    AgentHome h;
    Limits limits;
    // With a 1500 ms probe limit, the hung version probe can hold the status call only that long.
    limits.tools = ToolLimits{1500ms, 2000ms};
    const QString pidfile = h.home + "/probe.pid";
    // The fake openclaw records its pid and then sleeps, so a version probe run against it hangs
    // until the limit ends it.
    h.app_openclaw("echo $$ > '" + pidfile.toStdString() + "'; exec /bin/sleep 600");
    auto s = fresh_state(limits);
    // One sleeping agent gives the listing something to report while the probe hangs.
    ASSERT_TRUE(run_task(spawn_agent(*s, "a", "/bin/sleep", {"60"})).ok());

    bool status_done = false;
    bool list_done = false;
    ojson status, listed;
    auto status_task = [](AppState *s, bool *done, ojson *out) -> QCoro::Task<> {
        *out = co_await openclaw_gateway_status(*s, free_port());
        *done = true;
    }(s.get(), &status_done, &status);
    // The probe is running (and holds the process manager) before the list asks.
    ASSERT_TRUE(spin_until([&] { return read_pid(pidfile) > 0; }));
    // This is asked only once the probe's pid exists. The listing must finish without waiting out
    // the probe.
    auto list_task = [](AppState *s, bool *done, ojson *out) -> QCoro::Task<> {
        *out = co_await agent_statuses(*s);
        *done = true;
    }(s.get(), &list_done, &listed);

    // The 20 s wait is well above both tool limits.
    ASSERT_TRUE(spin_until([&] { return status_done && list_done; }, 20s));
    // Once the probe has timed out, the status shows an empty version and not running.
    EXPECT_EQ(status["version"], "");
    EXPECT_EQ(status["running"], false);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "a");
    // The probe's own shell must be ended, not just left behind.
    EXPECT_TRUE(spin_until([&] { return ended(read_pid(pidfile)); }, 5s));
    // Ends the sleeping agent so it does not outlive the test.
    run_task(kill_agent(*s, "a"));
}

// --- who holds a runtime's port ---------------------------------------------

TEST(PortOwners, CommandLinesThatNameTheRuntime) {
    using V = std::vector<std::string>;
    // A command line, a program name, and whether the command line counts as naming that program.
    struct Case {
        V argv;
        const char *program;
        bool names;
    };
    // Per the cases, a match is the program as the executable's name, the executable's name
    // followed by a hyphen suffix, or the script an interpreter runs. The same word as a later
    // argument, a longer word, a folder name containing it, an empty command line or an empty
    // program name never match.
    const Case cases[] = {
        {{"openclaw", "gateway"}, "openclaw", true},
        {{"/usr/bin/node", "/usr/lib/node_modules/openclaw/openclaw.mjs", "gateway"}, "openclaw", true},
        {{"openclaw-gateway"}, "openclaw", true},
        {{"/home/u/.kestrum/copaw/venv/bin/python3", "/home/u/.kestrum/copaw/venv/bin/copaw", "app"}, "copaw", true},
        {{"node", "server.js", "--name", "openclaw"}, "openclaw", false},  // only named as an argument
        {{"python3", "-m", "http.server", "copaw"}, "copaw", false},
        {{"/usr/bin/openclawish"}, "openclaw", false},
        {{"/srv/copaw2/run"}, "copaw", false},
        {{}, "openclaw", false},
        {{"openclaw"}, "", false},
    };
    for (const Case &c : cases) {
        // Joins the words with spaces so a failure shows the command line.
        std::string shown;
        for (const auto &w : c.argv) shown += w + " ";
        EXPECT_EQ(command_line_names(c.argv, c.program), c.names) << shown << "/ " << c.program;
    }
}

// Bundles one runtime's start, stop and status entry points with its install step, so the same
// port tests run for each runtime. start_error_prefix is the leading text of the start error.
struct RuntimeCase {
    const char *name;
    const char *program;
    std::function<QCoro::Task<Result<RuntimeStart>>(AppState &, uint16_t)> start;
    std::function<QCoro::Task<>(AppState &, uint16_t)> stop;
    std::function<QCoro::Task<ojson>(AppState &, uint16_t)> status;
    std::function<void(const AgentHome &)> install;
    const char *start_error_prefix;
    // The environment an earlier run of the app started the runtime with.
    std::function<void(const AgentHome &, QProcessEnvironment &)> earlier_run_env;
};

// gtest names each instance by the runtime's name.
void PrintTo(const RuntimeCase &c, std::ostream *os) { *os << c.name; }

class RuntimePort : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(RuntimePort, AnotherProgramOnThePortIsLeftAloneAndNotReported) {
    const RuntimeCase &c = GetParam();
    const QString python = real_python();
    // The listeners are run with python3, so the test is skipped rather than failed without one.
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    AgentHome h;
    c.install(h);
    const uint16_t port = free_port();
    // The port is taken by a listener whose name is neither runtime.
    DetachedListener stranger(python, h.home, "web-server", port);
    ASSERT_GT(stranger.pid(), 0);
    auto s = fresh_state();

    // A listener that is not the runtime must not show up as a running runtime: running is false
    // and pid is null.
    const ojson status = run_task(c.status(*s, port));
    EXPECT_EQ(status["running"], false);
    EXPECT_TRUE(status["pid"].is_null());

    // stop must leave the stranger alone. The 200 ms pause gives a wrongly sent signal time to act
    // before alive() is checked.
    run_task(c.stop(*s, port));
    QThread::msleep(200);
    EXPECT_TRUE(stranger.alive());

    const Result<RuntimeStart> r = run_task(c.start(*s, port));
    EXPECT_FALSE(r.ok());
    // For example, a port of 4321 and a pid of 999 give "Cannot start OpenClaw: Port 4321 is in
    // use by another program (pid 999)".
    EXPECT_EQ(r.error(), std::string(c.start_error_prefix) + "Port " + std::to_string(port) +
                           " is in use by another program (pid " + std::to_string(stranger.pid()) + ")");
    // The refusal comes before anything is started, so the process manager lists nothing.
    EXPECT_TRUE(s->processes->value.list().empty()) << "the runtime was started";
    EXPECT_TRUE(stranger.alive());
}

TEST_P(RuntimePort, AnEarlierRunOfTheRuntimeIsReportedAndCleanedUp) {
    const RuntimeCase &c = GetParam();
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    AgentHome h;
    const uint16_t port = free_port();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Adds what a run by the app would have set, such as OPENCLAW_CONFIG_PATH for openclaw, so the
    // listener running under the runtime's name passes for an earlier run.
    c.earlier_run_env(h, env);
    DetachedListener stale(python, h.home, c.program, port, env);
    ASSERT_GT(stale.pid(), 0);
    auto s = fresh_state();

    // This time status reports the runtime running, with the listener's pid, and stop must end it
    // within 5 s.
    const ojson status = run_task(c.status(*s, port));
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["pid"], stale.pid());

    run_task(c.stop(*s, port));
    EXPECT_TRUE(spin_until([&] { return ended(stale.pid()); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(
    Runtimes, RuntimePort,
    ::testing::Values(
        RuntimeCase{"openclaw", "openclaw",
                    [](AppState &s, uint16_t p) { return start_openclaw_gateway(s, p, std::nullopt, kShort); },
                    [](AppState &s, uint16_t p) { return stop_openclaw_gateway(s, p); },
                    [](AppState &s, uint16_t p) { return openclaw_gateway_status(s, p); },
                    [](const AgentHome &h) {
                        // Gives the openclaw start a config file and a binary that sleeps when its
                        // first argument is gateway.
                        write_text(h.home + "/.kestrum/openclaw/openclaw.json", "{}");
                        h.app_openclaw("[ \"$1\" = gateway ] && exec /bin/sleep 30");
                    },
                    "Cannot start OpenClaw: ",
                    [](const AgentHome &h, QProcessEnvironment &env) {
                        env.insert("OPENCLAW_CONFIG_PATH", h.home + "/.kestrum/openclaw/openclaw.json");
                    }},
        RuntimeCase{"copaw", "copaw",
                    [](AppState &s, uint16_t p) { return start_copaw_server(s, p, kShort); },
                    [](AppState &s, uint16_t p) { return stop_copaw_server(s, p); },
                    [](AppState &s, uint16_t p) { return copaw_server_status(s, p); },
                    [](const AgentHome &h) {
                        // copaw is installed as a script in the venv under the app's data folder.
                        h.script_at(h.home + "/.kestrum/copaw/venv/bin/copaw", "copaw", "exec /bin/sleep 30");
                    },
                    "Cannot start CoPaw: ", [](const AgentHome &, QProcessEnvironment &) {}}),
    [](const ::testing::TestParamInfo<RuntimeCase> &i) { return std::string(i.param.name); });

// --- children that end on their own ------------------------------------------

TEST(Reaping, ShortLivedAgentsLeaveNoZombieAfterAListing) {
    auto s = fresh_state();
    // Each of the 300 agents runs true, so each exits almost at once.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(run_task(spawn_agent(*s, "a" + std::to_string(i), "true", {})).ok()) << i;
    // Every one has ended once none of them is still running.
    ASSERT_TRUE(spin_until(
        [&] {
            // kill with signal 0 also succeeds on a zombie, so ended() decides for any pid that
            // still answers.
            for (const auto &e : s->processes->value.list())
                if (::kill(pid_t(e.pid), 0) == 0 && !ended(e.pid)) return false;
            return true;
        },
        30s));
    // After this single listing, none of the 300 may remain a zombie.
    const ojson listed = run_task(agent_statuses(*s));
    EXPECT_EQ(listed.size(), 300u);
    EXPECT_EQ(zombie_children(), 0);
    // Their stored status and logs are there as before.
    EXPECT_EQ(listed[0]["status"], "running");
    EXPECT_TRUE(run_task(agent_log_tail(*s, "a7", std::nullopt)).ok());
    EXPECT_EQ(s->processes->value.check_process("a7").exit_code(), 0);
}

TEST(Reaping, AChildIsCollectedWhenItsOutputEndsWithoutAnyoneAsking) {
    ProcessManager pm;
    // The child prints one line and exits with 4, so the check afterwards can show that both
    // survive collection.
    const Result<uint32_t> r = pm.spawn_with_env("x", "/bin/sh", {"-c", "echo bye; exit 4"});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(spin_until([&] { return ended(*r); }, 5s));
    // No listing, no status check: the child waiter collects it.
    EXPECT_TRUE(spin_until([] { return zombie_children() == 0; }, 5s));
    // Nothing else changed: a check still reports the exit code and the lines.
    const ProcessCheck check = pm.check_process("x");
    EXPECT_EQ(check.exit_code(), 4);
    // Each output line is stored with a "[stdout] " prefix.
    EXPECT_EQ(check.logs, std::vector<std::string>{"[stdout] bye"});
}

TEST(Reaping, AKillAfterTheReaderCollectedSignalsNobody) {
    ProcessManager pm;
    const Result<uint32_t> r = pm.spawn_with_env("x", "true", {});
    ASSERT_TRUE(r);
    ASSERT_TRUE(spin_until([&] { return ended(*r); }, 5s));
    // The child has already been collected, so kill must neither wait for it nor signal its old
    // pid. The entry is removed either way.
    pm.kill("x");  // must neither wait forever nor fail
    EXPECT_FALSE(pm.contains("x"));
}

// --- loopback peers that trickle ---------------------------------------------

namespace {

// Answers every connection with a status line and a long body, of which it
// sends one byte every 100 ms.
class TricklePeer {
public:
    // Listening on port 0 lets the system pick a free port, which port() reads back.
    TricklePeer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *sock = server_.nextPendingConnection()) {
                // The header promises 100000 bytes, and at one byte per 100 ms the body never
                // finishes within the test. Only the request's whole-exchange limit can end it.
                sock->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n");
                // The timer is parented to the socket, so it is deleted along with the socket.
                auto *timer = new QTimer(sock);
                QObject::connect(timer, &QTimer::timeout, sock, [sock] { sock->write("x"); });
                timer->start(100);
            }
        });
    }
    uint16_t port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

}  // namespace

TEST(LoopbackLimit, ATricklingPeerIsCutOffAtTheLimit) {
    TricklePeer peer;
    const QString url = QString("http://127.0.0.1:%1/health").arg(peer.port());
    bool done = false;
    // Starts as a failure, so a task that never finishes cannot pass for a success.
    Result<LocalAnswer> out = Failure{"not run"};
    // The values are passed as arguments, not captured, because the lambda is a temporary that is
    // gone once the coroutine first suspends.
    auto task = [](QString url, bool *done, Result<LocalAnswer> *out) -> QCoro::Task<> {
        const QByteArray verb = "GET";
        *out = co_await http_request(verb, url, std::nullopt, std::chrono::milliseconds(700));
        *done = true;
    }(url, &done, &out);
    // The peer would go on for 10000 s; the request gives up at its limit.
    ASSERT_TRUE(spin_until([&] { return done; }, 15s));
    // Bytes keep arriving, yet the 700 ms limit on the whole exchange ends the request long before
    // the 15 s wait.
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "request timed out");
}
