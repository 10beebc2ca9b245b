// The local OpenClaw gateway under the process manager: start outcomes with
// a fake `openclaw gateway` and a fake health server, status, and the port
// clean-up that ends listeners but never clients.
#include "runtimes/openclaw_gateway.h"
#include "support/agent_fakes.h"
#include "support/coro_test.h"
#include "support/foreign_process.h"
#include "support/runtime_state.h"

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

}  // namespace

TEST(OpenclawGateway, NotInstalledStartsNothing) {
    AgentHome h;
    h.tool("openclaw", "exit 0");
    auto s = fresh_state();
    const CommandResult r = run_task(start_openclaw_gateway(*s, std::nullopt, std::string("u1"), kShort));
    EXPECT_EQ(r.error, "OpenClaw not installed. Run install first.");
    EXPECT_TRUE(h.calls().empty());
    EXPECT_TRUE(s->processes->value.list().empty());
}

// The gateway's fake hands its port's connections to `health`, a server in
// this test, through a relay it runs itself: the listener is the child.
const ReadinessPolicy kPatient{80, std::chrono::milliseconds(25), std::chrono::milliseconds(300)};

TEST(OpenclawGateway, StartedAlreadyRunningStatusAndStop) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    AgentHome h;
    install_for(h, "u1");
    FakeHttpServer health;
    health.route("GET /health", 200);
    const uint16_t port = free_port();
    h.tool("openclaw",
           "if [ \"$1\" = gateway ]; then echo \"$OPENCLAW_CONFIG_PATH|$OPENCLAW_STATE_DIR|$OPENCLAW_NO_AUTO_UPDATE\" > '" +
               (h.home + "/env.txt").toStdString() + "'; " + relay_command(python, h.home, port, health.port()) +
               "; fi\necho 2026.3.0");
    auto s = fresh_state();

    StdoutCapture out;
    CommandResult r = run_task(start_openclaw_gateway(*s, port, std::string("u1"), kPatient));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json_value(), "started");
    EXPECT_NE(out.text().find("[Cmd] Local OpenClaw started on port " + std::to_string(port) + "\n"),
              std::string::npos);
    const QString dir = h.home + "/.kestrum/openclaw/users/u1";
    EXPECT_EQ(read_text(h.home + "/env.txt"), (dir + "/openclaw.json|" + dir + "/state|1\n").toStdString());
    EXPECT_EQ(health.request_lines(), (std::vector<std::string>{"GET /health"}));

    r = run_task(start_openclaw_gateway(*s, port, std::string("u1"), kShort));
    EXPECT_EQ(r.json_value(), "already_running");

    const auto pid = managed_pid(*s);
    ASSERT_TRUE(pid.has_value());
    r = run_task(openclaw_gateway_status(*s, port));
    EXPECT_EQ(r.record().dump(), R"({"running":true,"pid":)" + std::to_string(*pid) +
                                  R"(,"port":)" + std::to_string(port) + R"(,"version":"2026.3.0"})");

    r = run_task(stop_openclaw_gateway(*s, free_port()));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.json_value().is_null());
    EXPECT_TRUE(s->processes->value.list().empty());
    // Our own fake health server listens on that port: this process is never
    // reported (nor killed).
    r = run_task(openclaw_gateway_status(*s, health.port()));
    EXPECT_EQ(r.record().dump(), R"({"running":false,"pid":null,"port":)" + std::to_string(health.port()) +
                                  R"(,"version":"2026.3.0"})");
}

// "started" only from the gateway the app started, still running and still
// holding its port a moment after its first good answer.
TEST(OpenclawGateway, ReadinessCountsOnlyTheGatewayItStartedAndThatStays) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    AgentHome h;
    install_for(h, "u1");
    FakeHttpServer health;  // in this process: never the child
    health.route("GET /health", 200);

    // Another listener answers the health check; the gateway stays up
    // without one (as when it could not bind the taken port).
    h.tool("openclaw", "echo booting; exec /bin/sleep 30");
    auto s = fresh_state();
    CommandResult r = run_task(start_openclaw_gateway(*s, health.port(), std::string("u1"), kShort));
    EXPECT_EQ(r.json_value(), "started_no_health");
    EXPECT_TRUE(health.requests.empty());
    run_task(stop_openclaw_gateway(*s, free_port()));

    // The gateway answers once, then gives up on its configuration.
    const uint16_t port = free_port();
    h.tool("openclaw", "echo 'giving up' >&2; " + relay_command(python, h.home, port, health.port(), 1));
    ReadinessPolicy settling = kPatient;
    settling.settle = std::chrono::milliseconds(400);
    r = run_task(start_openclaw_gateway(*s, port, std::string("u1"), settling));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "OpenClaw process exited (exit code 1) before becoming ready.\nLogs:\n[stderr] giving up");
    EXPECT_EQ(health.request_lines(), (std::vector<std::string>{"GET /health"}));
}

TEST(OpenclawGateway, EarlyExitGivesTheExitCodeAndLogTail) {
    AgentHome h;
    install_for(h, "u1");
    h.tool("openclaw", "echo first >&2; echo second >&2; exit 1");
    auto s = fresh_state();
    const uint16_t port = free_port();
    StdoutCapture out;
    const CommandResult r = run_task(start_openclaw_gateway(*s, port, std::string("u1"), kShort));
    EXPECT_EQ(r.error, "OpenClaw process exited (exit code 1) before becoming ready.\nLogs:\n[stderr] first\n[stderr] second");
    EXPECT_NE(out.text().find("[Cmd] OpenClaw process died (exit code 1) before becoming ready. Logs:\n"
                              "[stderr] first\n[stderr] second\n"),
              std::string::npos)
        << out.text();
    EXPECT_TRUE(s->processes->value.list().empty());
}

TEST(OpenclawGateway, EndedBySignalIsUnknownExit) {
    AgentHome h;
    h.tool("openclaw", "kill -9 $$");
    write_text(h.home + "/.kestrum/openclaw/openclaw.json", "{}");
    auto s = fresh_state();
    const CommandResult r = run_task(start_openclaw_gateway(*s, free_port(), std::nullopt, kShort));
    EXPECT_EQ(r.error, "OpenClaw process exited (unknown exit) before becoming ready.\nLogs:\n(no logs captured)");
}

TEST(OpenclawGateway, RunningWithoutHealthIsStartedNoHealth) {
    AgentHome h;
    install_for(h, "u1");
    h.tool("openclaw", "echo booting; exec /bin/sleep 30");
    auto s = fresh_state();
    const uint16_t port = free_port();
    StdoutCapture out;
    const CommandResult r = run_task(start_openclaw_gateway(*s, port, std::string("u1"), kShort));
    EXPECT_EQ(r.json_value(), "started_no_health");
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
    CommandResult r = run_task(openclaw_gateway_status(*s, port));
    EXPECT_EQ(r.record()["running"], true);
    EXPECT_EQ(r.record()["pid"], uint32_t(listener->processId()));
    EXPECT_EQ(r.record()["version"], "");

    r = run_task(stop_openclaw_gateway(*s, port));
    EXPECT_TRUE(r.ok);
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
