// The local OpenClaw gateway under the process manager: start outcomes with
// a fake `openclaw gateway` and a fake health server, status, and the port
// clean-up that ends listeners but never clients.
#include "runtimes/openclaw_gateway.h"
#include "processes/port_owners.h"
#include "support/agent_fakes.h"
#include "support/command_call.h"
#include "support/coro_test.h"
#include "support/foreign_process.h"
#include "support/runtime_state.h"

#include "core/utf8.h"

#include <QFileInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>

namespace {

void install_for(const AgentHome &h, const char *user) {
    write_text(h.home + "/.kestrum/openclaw/users/" + user + "/openclaw.json", "{}");
}

std::optional<uint32_t> managed_pid(AppState &s) {
    for (const auto &e : s.processes->value.list())
        if (e.name == "local-openclaw") return e.pid;
    return std::nullopt;
}

// The set-up of the tests of user "u1"'s gateway: the app's home with that
// user's configuration (each test fakes the app's copy of OpenClaw itself),
// the app's state, a free port, a fake health server for the fake gateway
// to hand its port's connections to, and python for the tests that need it.
template <class Base = ::testing::Test>
class GatewayOfU1 : public Base {
protected:
    void SetUp() override {
        install_for(h, "u1");
        health.route("GET /health", 200);
    }

    Result<RuntimeStart> start(const ReadinessPolicy &policy) {
        return run_task(start_openclaw_gateway(*s, port, std::string("u1"), policy));
    }

    // Looked up before the home is replaced, whose PATH no longer finds it.
    const QString python = real_python();
    AgentHome h;
    std::unique_ptr<AppState> s = fresh_state();
    const uint16_t port = free_port();
    FakeHttpServer health;
};

}  // namespace

using OpenclawGatewayOfU1 = GatewayOfU1<>;

TEST(OpenclawGateway, NotInstalledStartsNothing) {
    AgentHome h;
    h.app_openclaw("exit 0");
    auto s = fresh_state();
    const Result<RuntimeStart> r = run_task(start_openclaw_gateway(*s, std::nullopt, std::string("u1"), kShort));
    EXPECT_EQ(r.error(), "OpenClaw not installed. Run install first.");
    EXPECT_TRUE(h.calls().empty());
    EXPECT_TRUE(s->processes->value.list().empty());
}

// The gateway's fake hands its port's connections to `health`, a server in
// this test, through a relay it runs itself: the listener is the child.
const ReadinessPolicy kPatient{80, std::chrono::milliseconds(25), std::chrono::milliseconds(300)};

TEST_F(OpenclawGatewayOfU1, StartedAlreadyRunningStatusAndStop) {
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    h.app_openclaw(
           "if [ \"$1\" = gateway ]; then echo \"$OPENCLAW_CONFIG_PATH|$OPENCLAW_STATE_DIR|$OPENCLAW_NO_AUTO_UPDATE\" > '" +
               (h.home + "/env.txt").toStdString() + "'; " + relay_command(python, h.home, port, health.port()) +
               "; fi\necho 2026.3.0");

    StdoutCapture out;
    Result<RuntimeStart> r = start(kPatient);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, RuntimeStart::started);
    EXPECT_NE(out.text().find("[Cmd] Local OpenClaw started on port " + std::to_string(port) + "\n"),
              std::string::npos);
    const QString dir = h.home + "/.kestrum/openclaw/users/u1";
    EXPECT_EQ(read_text(h.home + "/env.txt"), (dir + "/openclaw.json|" + dir + "/state|1\n").toStdString());
    EXPECT_EQ(health.request_lines(), (std::vector<std::string>{"GET /health"}));

    r = start(kShort);
    EXPECT_EQ(*r, RuntimeStart::already_running);

    const auto pid = managed_pid(*s);
    ASSERT_TRUE(pid.has_value());
    ojson status = run_task(openclaw_gateway_status(*s, port));
    EXPECT_EQ(status.dump(), R"({"running":true,"pid":)" + std::to_string(*pid) +
                                  R"(,"port":)" + std::to_string(port) + R"(,"version":"2026.3.0","foreign_listener":"","users_own_listener":false})");

    run_task(stop_openclaw_gateway(*s, free_port()));
    EXPECT_TRUE(s->processes->value.list().empty());
    // Our own fake health server listens on that port: this process is never
    // reported (nor killed).
    status = run_task(openclaw_gateway_status(*s, health.port()));
    EXPECT_EQ(status.dump(), R"({"running":false,"pid":null,"port":)" + std::to_string(health.port()) +
                                  R"(,"version":"2026.3.0","foreign_listener":"","users_own_listener":false})");
}

// "started" only from the gateway the app started, still running and still
// holding its port a moment after its first good answer.
TEST_F(OpenclawGatewayOfU1, ReadinessCountsOnlyTheGatewayItStartedAndThatStays) {
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    // `health` is in this process: never the child.

    // Another listener answers the health check; the gateway stays up
    // without one (as when it could not bind the taken port).
    h.app_openclaw("echo booting; exec /bin/sleep 30");
    Result<RuntimeStart> r = run_task(start_openclaw_gateway(*s, health.port(), std::string("u1"), kShort));
    EXPECT_EQ(*r, RuntimeStart::started_no_health);
    EXPECT_TRUE(health.requests.empty());
    run_task(stop_openclaw_gateway(*s, free_port()));

    // The gateway answers once, then gives up on its configuration.
    h.app_openclaw("echo 'giving up' >&2; " + relay_command(python, h.home, port, health.port(), 1));
    ReadinessPolicy settling = kPatient;
    settling.settle = std::chrono::milliseconds(400);
    r = start(settling);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "OpenClaw process exited (exit code 1) before becoming ready.\nLogs:\n[stderr] giving up");
    EXPECT_EQ(health.request_lines(), (std::vector<std::string>{"GET /health"}));
}

TEST_F(OpenclawGatewayOfU1, EarlyExitGivesTheExitCodeAndLogTail) {
    h.app_openclaw("echo first >&2; echo second >&2; exit 1");
    StdoutCapture out;
    const Result<RuntimeStart> r = start(kShort);
    EXPECT_EQ(r.error(), "OpenClaw process exited (exit code 1) before becoming ready.\nLogs:\n[stderr] first\n[stderr] second");
    EXPECT_NE(out.text().find("[Cmd] OpenClaw process died (exit code 1) before becoming ready. Logs:\n"
                              "[stderr] first\n[stderr] second\n"),
              std::string::npos)
        << out.text();
    EXPECT_TRUE(s->processes->value.list().empty());
}

TEST(OpenclawGateway, EndedBySignalIsUnknownExit) {
    AgentHome h;
    h.app_openclaw("kill -9 $$");
    write_text(h.home + "/.kestrum/openclaw/openclaw.json", "{}");
    auto s = fresh_state();
    const Result<RuntimeStart> r = run_task(start_openclaw_gateway(*s, free_port(), std::nullopt, kShort));
    EXPECT_EQ(r.error(), "OpenClaw process exited (unknown exit) before becoming ready.\nLogs:\n(no logs captured)");
}

TEST_F(OpenclawGatewayOfU1, RunningWithoutHealthIsStartedNoHealth) {
    h.app_openclaw("echo booting; exec /bin/sleep 30");
    StdoutCapture out;
    const Result<RuntimeStart> r = start(kShort);
    EXPECT_EQ(*r, RuntimeStart::started_no_health);
    EXPECT_NE(out.text().find("[Cmd] OpenClaw started but health check failed on port " + std::to_string(port) +
                              ". Logs:\n[stdout] booting\n"),
              std::string::npos)
        << out.text();
    EXPECT_TRUE(s->processes->value.is_running("local-openclaw"));
}

// The listener is a child of this process, as a gateway the app started is.
TEST(OpenclawGateway, StopEndsListenersThisAppStartedButNeverClients) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    AgentHome h;
    const uint16_t port = free_port();
    auto listener = start_port_peer(python, port, true);
    ASSERT_TRUE(listener);
    auto client = start_port_peer(python, port, false);
    ASSERT_TRUE(client);
    QTcpSocket self;
    self.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(self.waitForConnected(5000));

    auto s = fresh_state();
    const ojson status = run_task(openclaw_gateway_status(*s, port));
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["pid"], uint32_t(listener->processId()));
    EXPECT_EQ(status["version"], "");

    run_task(stop_openclaw_gateway(*s, port));
    // The listener may already have been reaped while the command ran.
    EXPECT_TRUE(listener->state() == QProcess::NotRunning || listener->waitForFinished(5000));
    EXPECT_EQ(listener->exitStatus(), QProcess::CrashExit);  // ended by the signal
    // The client outlived the stop: it answers a line sent to it only now.
    client->readAllStandardOutput();
    client->write("ping\n");
    ASSERT_TRUE(client->waitForReadyRead(5000));
    EXPECT_EQ(client->readAllStandardOutput().trimmed().toStdString(), "alive");
    EXPECT_EQ(client->state(), QProcess::Running);
    client->kill();
    client->waitForFinished(2000);
}

namespace {

// Waits (at most 5 s) until `pid` is gone.
bool ends_soon(qint64 pid) {
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid_t(pid), 0) != 0) return true;
        ::usleep(10000);
    }
    return false;
}

// `pid` runs a while later (a signal sent to it would have ended it by then):
// neither gone nor ended and waiting to be collected.
bool still_running(qint64 pid) {
    ::usleep(200000);
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text[close + 2] != 'Z';
}

// A shell line that leaves a program running that this app is no ancestor
// of (its parent, a subshell, is gone at once): as a process another
// program or an earlier run of the app left behind.
std::string left_behind(const std::string &command) {
    return "( " + command + " >/dev/null 2>&1 </dev/null & )";
}

}  // namespace

// A gateway an earlier run of the app left running (this user's, naming the
// gateway's program, started with the app's configuration for this user) is
// taken over: nothing new is started, status and stop see it.
TEST_F(OpenclawGatewayOfU1, AdoptsAGatewayAnEarlierRunLeftRunning) {
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    h.app_openclaw("exec /bin/sleep 30");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OPENCLAW_CONFIG_PATH", h.home + "/.kestrum/openclaw/users/u1/openclaw.json");
    DetachedListener earlier(python, h.home, "openclaw-gateway.py", port, env);
    ASSERT_GT(earlier.pid(), 0);

    const Result<RuntimeStart> r = start(kShort);
    EXPECT_EQ(*r, RuntimeStart::already_running);
    EXPECT_TRUE(h.calls().empty());
    EXPECT_TRUE(s->processes->value.list().empty());
    const ojson status = run_task(openclaw_gateway_status(*s, port));
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["pid"], uint32_t(earlier.pid()));
    EXPECT_EQ(status["foreign_listener"], "");

    run_task(stop_openclaw_gateway(*s, port));
    EXPECT_TRUE(ends_soon(earlier.pid()));
}

// The user's own OpenClaw gateway on the port (this user's, the gateway's
// program, but not started with the app's configuration: another folder's,
// a file beside the app's, or none) is the app's in nothing: the start
// neither adopts nor replaces it and says whose the port is, the status
// reports it as the reason the app's gateway is not running, and the stop
// (as at sign-out) leaves it running and says so.
TEST(OpenclawGateway, TheUsersOwnGatewayOnThePortIsNeverTheApps) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    for (const QString &config : {QString(), QString("/elsewhere/openclaw.json"),
                                 QString("HOME/.kestrum/openclaw/users/u1/openclaw.json.other"),
                                 QString("HOME/.kestrum/openclaw/users/u1/sub/openclaw.json"),
                                 QString("HOME/.openclaw/openclaw.json")}) {
        AgentHome h;
        install_for(h, "u1");
        h.app_openclaw("exec /bin/sleep 30");
        const uint16_t port = free_port();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("OPENCLAW_CONFIG_PATH");
        if (!config.isEmpty()) env.insert("OPENCLAW_CONFIG_PATH", QString(config).replace("HOME", h.home));
        DetachedListener own(python, h.home, "openclaw-gateway.py", port, env);
        ASSERT_GT(own.pid(), 0);
        const std::string whose = "Port " + std::to_string(port) + " is in use by another OpenClaw of this user (pid " +
                                  std::to_string(own.pid()) + "), not the app's";
        auto s = fresh_state();
        const Result<RuntimeStart> r = run_task(start_openclaw_gateway(*s, port, std::string("u1"), kShort));
        EXPECT_FALSE(r.ok()) << config.toStdString();
        EXPECT_EQ(r.error(), "Cannot start OpenClaw: " + whose);
        EXPECT_TRUE(h.calls().empty());
        EXPECT_TRUE(s->processes->value.list().empty());

        const ojson status = run_task(openclaw_gateway_status(*s, port));
        EXPECT_EQ(status["running"], false) << config.toStdString();
        EXPECT_EQ(status["pid"], nullptr);
        EXPECT_EQ(status["foreign_listener"], whose);
        EXPECT_EQ(status["users_own_listener"], true);

        std::string logged;
        {
            StdoutCapture out;
            run_task(stop_openclaw_gateway(*s, port));
            logged = out.text();
        }
        EXPECT_NE(logged.find("[Cmd] Left the user's own OpenClaw on port " + std::to_string(port) + " running (pid " +
                              std::to_string(own.pid()) + "): the app did not start it\n"),
                  std::string::npos)
            << logged;
        const Result<void> approved = run_task(approve_openclaw_device(*s, port, std::string("u1"), "d1", "key-1"));
        EXPECT_EQ(approved.error(), "Cannot approve this device on the local OpenClaw gateway: " + whose);
        // Only the app's copy was asked its version: nothing was started, nor its CLI run.
        for (const std::string &call : h.calls()) EXPECT_EQ(call, "openclaw --version");
        EXPECT_TRUE(still_running(own.pid())) << config.toStdString();
    }
}

// Gateways an earlier run of the app started, for any user folder of the
// app (or the folder without users), are the app's: the stop ends them.
TEST(OpenclawGateway, TheStopEndsEveryGatewayStartedWithTheAppsConfiguration) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    for (const QString &config : {QString("users/u1/openclaw.json"), QString("users/u2/openclaw.json"),
                                 QString("openclaw.json")}) {
        AgentHome h;
        const uint16_t port = free_port();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OPENCLAW_CONFIG_PATH", h.home + "/.kestrum/openclaw/" + config);
        DetachedListener earlier(python, h.home, "openclaw-gateway.py", port, env);
        ASSERT_GT(earlier.pid(), 0);
        auto s = fresh_state();
        const ojson status = run_task(openclaw_gateway_status(*s, port));
        EXPECT_EQ(status["running"], true) << config.toStdString();
        EXPECT_EQ(status["pid"], uint32_t(earlier.pid()));
        std::string logged;
        {
            StdoutCapture out;
            run_task(stop_openclaw_gateway(*s, port));
            logged = out.text();
        }
        EXPECT_TRUE(ends_soon(earlier.pid())) << config.toStdString();
        EXPECT_EQ(logged.find("Left the user's own"), std::string::npos) << logged;
    }
}

// The child the start ran ended, while another gateway of this user answers
// on the port: that answer is not this start's.
TEST_F(OpenclawGatewayOfU1, AChildThatExitsBeforeReadinessIsNeverStarted) {
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    relay_command(python, h.home, port, health.port());  // writes relay.py
    const std::string dir = h.home.toStdString();
    // That other gateway marks the first health question it passes on, so
    // the child leaves only once the start has asked it (and not before, as
    // a busy machine could otherwise make it).
    {
        std::string relay = read_text(h.home + "/relay.py");
        const std::string recv = "            d=a.recv(65536)\n";
        const auto at = relay.find(recv);
        ASSERT_NE(at, std::string::npos);
        relay.insert(at + recv.size(), "            if d.startswith(b'GET /health'): open('" + dir +
                                           "/asked','w').close()\n");
        write_text(h.home + "/openclaw-relay.py", relay);
    }
    h.app_openclaw(left_behind("'" + python.toStdString() + "' '" + dir + "/openclaw-relay.py' " + std::to_string(port) +
                               " " + std::to_string(health.port()) + " 0") +
                   "; i=0; while [ $i -lt 1000 ] && [ ! -e '" + dir + "/asked' ]; do i=$((i+1)); /bin/sleep 0.01; done; "
                   "echo leaving >&2; exit 1");
    const Result<RuntimeStart> r = start(kPatient);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "OpenClaw process exited (exit code 1) before becoming ready.\nLogs:\n[stderr] leaving");
    // That other gateway was asked, and answered: still not this start's.
    EXPECT_FALSE(health.request_lines().empty());
    // The stop ends that other gateway of this user too.
    run_task(stop_openclaw_gateway(*s, port));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = port_listener_pids(port).empty();
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone);
}

// Somebody else listening on the gateway's port (IPv4 or IPv6 loopback)
// while it starts: the start fails with the reason, the gateway is not left
// running beside it, status is not running and names the listener, and
// nothing is sent to it.
struct ForeignCase {
    const char *family;
    const char *address;
};
void PrintTo(const ForeignCase &c, std::ostream *os) { *os << c.address; }
class OpenclawForeignListener : public GatewayOfU1<::testing::TestWithParam<ForeignCase>> {};

TEST_P(OpenclawForeignListener, DuringStartFailsAndIsNeverSpokenTo) {
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    const std::string dir = h.home.toStdString();
    write_text(h.home + "/squat.py",
               std::string("import os,socket\ns=socket.socket(socket.") + GetParam().family +
                   ")\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\ns.bind(('" + GetParam().address + "'," +
                   std::to_string(port) + "))\ns.listen(5)\nopen('" + dir + "/squat.pid','w').write(str(os.getpid()))\n" +
                   "while True:\n    c,_=s.accept()\n    open('" + dir + "/squat.got','a').write('x')\n    c.close()\n");
    h.app_openclaw(left_behind("'" + python.toStdString() + "' '" + dir + "/squat.py'") + "; exec /bin/sleep 30");
    const Result<RuntimeStart> r = start(kPatient);
    const auto squatter = parse_decimal_u32(read_text(h.home + "/squat.pid"));
    ASSERT_TRUE(squatter.has_value()) << r.error();
    const std::string taken = "Port " + std::to_string(port) + " is in use by another program (pid " +
                              std::to_string(*squatter) + ")";
    EXPECT_EQ(r.error(), "Cannot start OpenClaw: " + taken);
    EXPECT_FALSE(s->processes->value.is_running("local-openclaw"));

    const ojson st = run_task(openclaw_gateway_status(*s, port));
    EXPECT_EQ(st["running"], false);
    EXPECT_EQ(st["foreign_listener"], taken);
    EXPECT_EQ(st["users_own_listener"], false);
    EXPECT_FALSE(QFileInfo::exists(h.home + "/squat.got"));
    ::kill(pid_t(*squatter), SIGKILL);
    EXPECT_TRUE(ends_soon(*squatter));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenclawForeignListener,
                         ::testing::Values(ForeignCase{"AF_INET", "127.0.0.1"}, ForeignCase{"AF_INET6", "::1"}));

// The page's device is approved with the app's copy of the gateway's CLI and
// the user's configuration, and only a waiting request of that very device.
struct ApproveCase {
    const char *what;
    std::string list;  // what `openclaw devices list --json` prints
    std::string error;  // "" = approved (or paired already)
    std::string approved;  // the request id approved, "" = none
};
void PrintTo(const ApproveCase &c, std::ostream *os) { *os << c.what; }
class OpenclawApproveDevice : public GatewayOfU1<::testing::TestWithParam<ApproveCase>> {};

const std::string kMine = "d1";
const std::string kMyKey = "key-1";
const std::string kApproveLead = "Cannot approve this device on the local OpenClaw gateway: ";

TEST_P(OpenclawApproveDevice, ApprovesOnlyThisDevicesRequest) {
    const auto &c = GetParam();
    write_text(h.home + "/list.json", c.list);
    h.app_openclaw("case \"$1\" in\n"
                   "gateway) exec /bin/sleep 30 ;;\n"
                   "devices) echo \"$OPENCLAW_CONFIG_PATH|$OPENCLAW_STATE_DIR|${PATH%%:*}\" > '" +
                   h.home.toStdString() + "/cli-env.txt'; if [ \"$2\" = list ]; then echo 'notice: local'; /bin/cat '" +
                   h.home.toStdString() + "/list.json'; fi ;;\n"
                   "esac");
    ASSERT_EQ(start(kShort).value(), RuntimeStart::started_no_health);

    const Result<void> r = run_task(approve_openclaw_device(*s, port, std::string("u1"), kMine, kMyKey));
    EXPECT_EQ(r.error(), c.error) << c.what;
    std::vector<std::string> expected{"openclaw gateway", "openclaw devices list --json"};
    if (!c.approved.empty()) expected.push_back("openclaw devices approve " + c.approved);
    EXPECT_EQ(h.calls(), expected) << c.what;
    const QString dir = h.home + "/.kestrum/openclaw/users/u1";
    EXPECT_EQ(read_text(h.home + "/cli-env.txt"),
              (dir + "/openclaw.json|" + dir + "/state|" + h.openclaw_prefix() + "/bin\n").toStdString());
    run_task(stop_openclaw_gateway(*s, free_port()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenclawApproveDevice,
    ::testing::Values(
        ApproveCase{"its request among others, not the latest",
                    R"({"pending":[{"requestId":"r-mine","deviceId":"d1","publicKey":"key-1","ts":1},)"
                    R"({"requestId":"r-other","deviceId":"d2","publicKey":"key-2","ts":9}],"paired":[]})",
                    "", "r-mine"},
        ApproveCase{"its id with another key", R"({"pending":[{"requestId":"r-x","deviceId":"d1","publicKey":"key-9"}]})",
                    kApproveLead + "no pairing request of this device is waiting", ""},
        ApproveCase{"only another device waits", R"({"pending":[{"requestId":"r-other","deviceId":"d2"}]})",
                    kApproveLead + "no pairing request of this device is waiting", ""},
        ApproveCase{"paired already", R"({"pending":[],"paired":[{"deviceId":"d1"}]})", "", ""},
        ApproveCase{"no list", "nothing here", kApproveLead + "openclaw devices list answered no list", ""}));

TEST(OpenclawApproveDevice, NothingWhenTheAppsGatewayIsNotRunning) {
    AgentHome h;
    install_for(h, "u1");
    h.app_openclaw("exit 0");
    auto s = fresh_state();
    const uint16_t port = free_port();
    const Result<void> r = run_task(approve_openclaw_device(*s, port, std::string("u1"), kMine, kMyKey));
    EXPECT_EQ(r.error(), kApproveLead + "the app's gateway is not running on port " + std::to_string(port));
    EXPECT_TRUE(h.calls().empty());
}

// What the page gets from the gateway commands: the status record in its
// field order, the error texts of a start and an approval unchanged.
TEST(OpenclawReplies, CommandsReplyWithWhatTheStepsAnswer) {
    AgentHome h;
    h.app_openclaw("echo 2026.3.0");
    const uint16_t port = free_port();
    CommandResult r = call_command("start_local_openclaw", {{"port", port}, {"userId", "u1"}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "OpenClaw not installed. Run install first.");

    r = call_command("get_local_openclaw_status", {{"port", port}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<ojson>(r.value()).dump(), R"({"running":false,"pid":null,"port":)" + std::to_string(port) +
                                     R"(,"version":"2026.3.0","foreign_listener":"","users_own_listener":false})");

    r = call_command("approve_local_openclaw_device",
                     {{"port", port}, {"userId", "u1"}, {"deviceId", kMine}, {"publicKey", kMyKey}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kApproveLead + "the app's gateway is not running on port " + std::to_string(port));
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"openclaw --version"}));
}
