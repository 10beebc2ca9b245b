// CoPaw under the process manager: start against a fake `copaw app` and a
// fake CoPaw HTTP API, the model set-up requests, status and stop.
#include "runtimes/copaw_control.h"
#include "runtimes/copaw_llm.h"
#include "support/command_call.h"
#include "support/agent_fakes.h"
#include "support/coro_test.h"
#include "support/foreign_process.h"
#include "support/runtime_state.h"

#include "core/utf8.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Root of the runtime's files below the test home: the start looks for its program at
// venv/bin/copaw here and reads its model settings from llm-config.json; with nothing placed, it
// fails as not installed.
QString copaw_dir(const AgentHome &h) { return h.home + "/.kestrum/copaw"; }

// A fake `copaw` in the environment; `app` runs `body`.
void fake_copaw(const AgentHome &h, const std::string &body) {
    // Placed where an installed environment keeps the program, so the start runs it; h.calls()
    // later lists each run under the name copaw with its arguments.
    h.script_at(copaw_dir(h) + "/venv/bin/copaw", "copaw", body);
}

// Written compactly as the settings file the start reads; whether it holds a non-empty api_key
// decides if model requests follow readiness.
void llm_config(const AgentHome &h, const json &config) { write_text(copaw_dir(h) + "/llm-config.json", config.dump()); }

using Req = FakeHttpServer::Request;

// Room for the fake CoPaw's Python relay to come up.
const ReadinessPolicy kPatient{80, std::chrono::milliseconds(25), std::chrono::milliseconds(300)};

}  // namespace

TEST(CopawStart, NotInstalled) {
    AgentHome h;
    auto s = fresh_state();
    // No program was placed under the home, so nothing is launched and the error names the missing
    // install.
    const Result<RuntimeStart> r = run_task(start_copaw_server(*s, free_port(), kShort));
    EXPECT_EQ(r.error(), "CoPaw not installed. Run install first.");
}

TEST(CopawStart, QwenSetUpSendsTheExactRequests) {
    const QString python = real_python();
    // The relay needs a real interpreter; without one the case is skipped rather than failed.
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    AgentHome h;
    // The file says port 8088, but the child runs on the port given to the start, as the recorded
    // command line below shows.
    llm_config(h, {{"provider", "qwen"}, {"api_key", "sk-secret"}, {"model", "qwen-max"},
                   {"base_url", "https://dash.example/v1"}, {"port", 8088}});
    // The fake API answers only these three routes; the relay passes the child's traffic to it, so
    // every request recorded here was sent to the started child.
    FakeHttpServer api;
    api.route("GET /api/version", 200);
    api.route("PUT /api/models/dashscope/config", 200);
    api.route("PUT /api/models/active", 200);
    const uint16_t copaw_port = free_port();
    fake_copaw(h, relay_command(python, h.home, copaw_port, api.port()));
    auto s = fresh_state();
    StdoutCapture out;
    Result<RuntimeStart> r = run_task(start_copaw_server(*s, copaw_port, kPatient));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, RuntimeStart::started);
    // Order is fixed: the version probe proves readiness first, then the provider's settings are
    // sent, then the active model is chosen.
    EXPECT_EQ(api.request_lines(), (std::vector<std::string>{"GET /api/version", "PUT /api/models/dashscope/config",
                                                             "PUT /api/models/active"}));
    // The provider body carries only the key and base URL, compact with keys sorted; the model
    // goes in the later active-model request.
    EXPECT_EQ(api.requests[1].body, R"({"api_key":"sk-secret","base_url":"https://dash.example/v1"})");
    EXPECT_EQ(api.requests[1].content_type, "application/json");
    EXPECT_EQ(api.requests[2].body, R"({"model_id":"qwen-max","provider_id":"dashscope"})");
    const std::string port = std::to_string(copaw_port);
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"copaw app --host 127.0.0.1 --port " + port}));
    const std::string log = out.text();
    // The start's own line comes before the two model lines, so the model is set up only after the
    // start has confirmed its child.
    EXPECT_NE(log.find("[Cmd] Real CoPaw started on port " + port + "\n[CoPaw LLM] Provider 'dashscope' configured\n"
                       "[CoPaw LLM] Active model set to dashscope:qwen-max\n"),
              std::string::npos)
        << log;
    // The key reached the server in a request body but must never reach the log.
    EXPECT_EQ(log.find("sk-secret"), std::string::npos);

    // A second start on the same port finds the registered child and launches nothing, so kShort
    // is enough.
    r = run_task(start_copaw_server(*s, copaw_port, kShort));
    EXPECT_EQ(*r, RuntimeStart::already_running);

    uint32_t pid = 0;
    // Keeps the pid of the last registered entry, the only one here, which the status must report.
    for (const auto &e : s->processes->value.list()) pid = e.pid;
    const ojson status = run_task(copaw_server_status(*s, copaw_port));
    // The status keeps the field order running, pid, port.
    EXPECT_EQ(status.dump(), R"({"running":true,"pid":)" + std::to_string(pid) + R"(,"port":)" + port + "}");
    run_task(stop_copaw_server(*s, copaw_port));
    EXPECT_TRUE(s->processes->value.list().empty());
}

TEST(CopawLlm, CustomProviderFallbackOn404) {
    FakeHttpServer api;  // every model call answers 404
    StdoutCapture out;
    // The model is a number rather than a string, and there is no base_url; the active-model
    // request below shows the number replaced by a default model id.
    run_task(configure_copaw_llm({{"provider", "qwen"}, {"api_key", "k"}, {"model", 5}}, api.port(), 1s));
    EXPECT_EQ(api.request_lines(),
              (std::vector<std::string>{"PUT /api/models/dashscope/config", "POST /api/models/custom-providers",
                                        "PUT /api/models/active"}));
    // With no base_url in the settings, the provider body leaves the field out.
    EXPECT_EQ(api.requests[0].body, R"({"api_key":"k"})");
    // After the 404 a custom provider is registered under a fixed id with a name built from the
    // given provider; here base_url is sent as an empty string instead of being left out.
    EXPECT_EQ(api.requests[1].body, R"x({"api_key":"k","base_url":"","id":"kestrum-custom","name":"ORLIX (qwen)"})x");
    // The active model still names the first provider id, not the custom one.
    EXPECT_EQ(api.requests[2].body, R"({"model_id":"deepseek-chat","provider_id":"dashscope"})");
    // The two lines are adjacent, so the custom-provider call's own 404 adds no line.
    EXPECT_NE(out.text().find("[CoPaw LLM] Provider config returned 404 Not Found, trying custom provider\n"
                              "[CoPaw LLM] Set active model returned 404 Not Found\n"),
              std::string::npos)
        << out.text();
}

TEST(CopawLlm, ProviderIdIsOnePercentEncodedSegment) {
    FakeHttpServer api;
    // Only the percent-encoded path matches, so a slash, question mark or space in the provider id
    // stays inside one path segment instead of changing the path or starting a query.
    api.route("PUT /api/models/my%2Fprov%3F%20x/config", 200);
    api.route("PUT /api/models/active", 500);
    StdoutCapture out;
    run_task(configure_copaw_llm({{"provider", "my/prov? x"}, {"api_key", "k"}}, api.port(), 1s));
    EXPECT_EQ(api.request_lines()[0], "PUT /api/models/my%2Fprov%3F%20x/config");
    // The log shows the provider as given, not encoded; a 500 on the active model is logged with
    // its reason phrase.
    EXPECT_NE(out.text().find("[CoPaw LLM] Provider 'my/prov? x' configured\n"
                              "[CoPaw LLM] Set active model returned 500 Internal Server Error\n"),
              std::string::npos)
        << out.text();
}

TEST(CopawLlm, NoAnswerIsLogged) {
    const uint16_t port = free_port();
    StdoutCapture out;
    // A key with no provider still runs both steps, and the second runs even though the first
    // failed to connect.
    run_task(configure_copaw_llm({{"api_key", "k"}}, port, 1s));
    const std::string log = out.text();
    EXPECT_NE(log.find("[CoPaw LLM] Failed to configure provider: "), std::string::npos) << log;
    EXPECT_NE(log.find("[CoPaw LLM] Failed to set active model: "), std::string::npos) << log;
}

TEST(CopawStart, EmptyKeySkipsModelCallsAndRootProbeCounts) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    AgentHome h;
    llm_config(h, {{"provider", "deepseek"}, {"api_key", ""}});
    FakeHttpServer api;
    // /api/version answers 404 here, so readiness falls back to GET /, whose 200 alone makes the
    // start count as started.
    api.route("GET /", 200);  // /api/version answers 404
    const uint16_t copaw_port = free_port();
    fake_copaw(h, relay_command(python, h.home, copaw_port, api.port()));
    auto s = fresh_state();
    StdoutCapture out;
    const Result<RuntimeStart> r = run_task(start_copaw_server(*s, copaw_port, kPatient));
    EXPECT_EQ(*r, RuntimeStart::started);
    // With an empty key, no model request follows the two probes.
    EXPECT_EQ(api.request_lines(), (std::vector<std::string>{"GET /api/version", "GET /"}));
    EXPECT_NE(out.text().find("[CoPaw LLM] No API key provided, skipping LLM configuration\n"), std::string::npos);
}

TEST(CopawStart, EarlyExitAndNeverReady) {
    AgentHome h;
    fake_copaw(h, "echo 'port in use' >&2; exit 2");
    auto s = fresh_state();
    Result<RuntimeStart> r = run_task(start_copaw_server(*s, free_port(), kShort));
    // The error carries the exit code and the captured stderr, each line prefixed with [stderr].
    EXPECT_EQ(r.error(), "CoPaw process exited (exit code 2) before becoming ready.\nLogs:\n[stderr] port in use");

    fake_copaw(h, "exec /bin/sleep 30");
    StdoutCapture out;
    r = run_task(start_copaw_server(*s, free_port(), kShort));
    // A child that lives but never answers still counts as started, only without a passed health
    // check.
    EXPECT_EQ(*r, RuntimeStart::started_no_health);
    EXPECT_NE(out.text().find("[Cmd] CoPaw started but health check failed. Logs:\n(no logs captured)\n"),
              std::string::npos)
        << out.text();
    run_task(stop_copaw_server(*s, free_port()));
}

// The model's API key goes only to the CoPaw the app started: a server of
// another program answering on the port is never asked anything.
TEST(CopawStart, AnAnswerFromAnotherListenerIsNotReadiness) {
    AgentHome h;
    fake_copaw(h, "exec /bin/sleep 30");
    llm_config(h, {{"provider", "qwen"}, {"api_key", "sk-secret"}});
    FakeHttpServer api;  // in this process: not the child
    api.route("GET /api/version", 200);
    api.route("GET /", 200);
    auto s = fresh_state();
    StdoutCapture out;
    // The start is given the port the in-process fake already listens on, so something answers
    // there that is not the child.
    const Result<RuntimeStart> r = run_task(start_copaw_server(*s, api.port(), kShort));
    EXPECT_EQ(*r, RuntimeStart::started_no_health);
    // Not even the version probe was sent, so the start checks who owns the listener before asking
    // it anything.
    EXPECT_TRUE(api.requests.empty()) << api.request_lines().size();
    run_task(stop_copaw_server(*s, free_port()));
}

TEST(CopawStatus, NothingRunning) {
    AgentHome h;
    auto s = fresh_state();
    const uint16_t port = free_port();
    run_task(stop_copaw_server(*s, port));
    ojson status = run_task(copaw_server_status(*s, port));
    // With nothing running, pid is null and the port echoes the one asked for.
    EXPECT_EQ(status.dump(), R"({"running":false,"pid":null,"port":)" + std::to_string(port) + "}");
    status = run_task(copaw_server_status(*s, std::nullopt));
    // Without a port, the status reports 8088.
    EXPECT_EQ(status["port"], 8088);
}

// What the page gets from the CoPaw server commands: the start's outcome as
// its word, null for a stop, the status record in its field order, the
// start's error text unchanged.
TEST(CopawReplies, CommandsReplyWithWhatTheStepsAnswer) {
    const struct {
        RuntimeStart start;
        const char *reply;
    } words[] = {
        {RuntimeStart::already_running, R"("already_running")"},
        {RuntimeStart::started, R"("started")"},
        {RuntimeStart::started_no_health, R"("started_no_health")"},
    };
    // The word wrapped in json dumps as a quoted string, the form the page receives.
    for (const auto &w : words) EXPECT_EQ(json(runtime_start_text(w.start)).dump(), w.reply);

    AgentHome h;
    const uint16_t port = free_port();
    const json args = {{"port", port}};
    // The command reads the port from its arguments and, with nothing installed, fails with the
    // same text as the direct start.
    CommandResult r = call_command("start_local_copaw", args);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "CoPaw not installed. Run install first.");
    r = call_command("stop_local_copaw", args);
    ASSERT_TRUE(r.ok()) << r.error();
    // A stop replies with JSON null.
    EXPECT_EQ(std::get<json>(r.value()).dump(), "null");
    r = call_command("get_local_copaw_status", args);
    ASSERT_TRUE(r.ok()) << r.error();
    // The status reply is an ojson, so its field order reaches the page unchanged.
    EXPECT_EQ(std::get<ojson>(r.value()).dump(), R"({"running":false,"pid":null,"port":)" + std::to_string(port) + "}");
}

// Somebody else starts listening on CoPaw's port while it starts (the
// runtime could not bind it): the start fails with whose the port is, logs
// it, and CoPaw is not left running beside that listener, which is sent
// nothing.
TEST(CopawStart, AListenerOfSomebodyElseDuringTheStartEndsIt) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    AgentHome h;
    const uint16_t port = free_port();
    const std::string dir = h.home.toStdString();
    // The squatter binds the port, writes its pid to squat.pid and appends one x to squat.got per
    // accepted connection, so an absent squat.got means it was never contacted.
    write_text(h.home + "/squat.py",
               "import os,socket\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
               "s.bind(('127.0.0.1'," + std::to_string(port) + "))\ns.listen(5)\nopen('" + dir +
                   "/squat.pid','w').write(str(os.getpid()))\nwhile True:\n    c,_=s.accept()\n    open('" + dir +
                   "/squat.got','a').write('x')\n    c.close()\n");
    // Left behind by a subshell that is gone at once: not the app's child.
    fake_copaw(h, "( '" + python.toStdString() + "' '" + dir + "/squat.py' >/dev/null 2>&1 </dev/null & ); exec /bin/sleep 30");
    llm_config(h, {{"provider", "qwen"}, {"api_key", "sk-secret"}});
    auto s = fresh_state();
    std::string logged;
    // Result has no default, so it starts as a failure whose text shows only if the start never
    // assigns it.
    Result<RuntimeStart> r = Failure{"not run"};
    {
        StdoutCapture out;
        r = run_task(start_copaw_server(*s, port, kPatient));
        logged = out.text();
    }
    // The pid file proves the squatter really ran; otherwise the message shows how the start
    // ended.
    const auto squatter = parse_decimal_u32(read_text(h.home + "/squat.pid"));
    ASSERT_TRUE(squatter.has_value()) << (r.ok() ? "started" : r.error());
    const std::string taken =
        "Port " + std::to_string(port) + " is in use by another program (pid " + std::to_string(*squatter) + ")";
    // The error names the port and the pid of the program holding it.
    EXPECT_EQ(r.error(), "Cannot start CoPaw: " + taken);
    // The same reason is logged as the cause of stopping the child.
    EXPECT_NE(logged.find("[Cmd] CoPaw stopped: " + taken + "\n"), std::string::npos) << logged;
    // The child is not left registered beside the other listener.
    EXPECT_FALSE(s->processes->value.is_running("local-copaw"));
    // No connection reached the squatter, so neither a probe nor the key went to it.
    EXPECT_FALSE(QFileInfo::exists(h.home + "/squat.got"));
    ::kill(pid_t(*squatter), SIGKILL);
}
