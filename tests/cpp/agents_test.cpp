// launch_agent, list_agents, stop_agent, get_agent_logs through the
// command registry, as the dispatcher runs them.
#include "app/command_table.h"
#include "core/app_state.h"
#include "core/limits.h"
#include "link/ws_client.h"
#include "processes/child_spawn.h"
#include "processes/process_manager.h"
#include "processes/locked_processes.h"
#include "processes/tool_run.h"
#include "support/proc_children.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// The probes' standard time limit.
const std::chrono::milliseconds kProbe = ToolLimits{}.probe;

// Runs `fn` on the manager while a lock_manager handle holds it.
template <typename F>
auto with_manager(AppState &state, F fn) -> QCoro::Task<decltype(fn(std::declval<ProcessManager &>()))> {
    LockedManager pm = co_await lock_manager(state);
    co_return fn(*pm);
}

class Agents : public ::testing::Test {
protected:
    AppState state{std::make_shared<Mutexed<WsClient>>(), std::make_shared<Mutexed<ProcessManager>>(), ActionContext{},
                   nullptr, Limits{}};
    CommandRegistry registry = make_command_registry();

    CommandResult call(const std::string &name, json values = json::object()) {
        const CommandBody *body = registry.find(name);
        EXPECT_NE(body, nullptr) << name;
        CommandArgs args;
        args.values = std::move(values);
        return run_task((*body)(state, std::move(args)));
    }
    ProcessManager &pm() { return state.processes->value; }
};

bool pid_gone(uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

TEST_F(Agents, LaunchListStop) {
    EXPECT_EQ(std::get<ojson>(call("list_agents").value()).dump(), "[]");

    CommandResult launched = call("launch_agent", {{"name", "a"}, {"command", "sleep"}, {"args", {"100"}}});
    ASSERT_TRUE(launched.ok()) << launched.error();
    ASSERT_TRUE(std::get<json>(launched.value()).is_number_unsigned());
    const auto pid = std::get<json>(launched.value()).get<uint32_t>();

    CommandResult list = call("list_agents");
    ASSERT_TRUE(list.ok());
    // AgentStatus keeps its declared field order.
    EXPECT_EQ(std::get<ojson>(list.value()).dump(), R"([{"name":"a","status":"running","pid":)" + std::to_string(pid) + "}]");

    CommandResult again = call("launch_agent", {{"name", "a"}, {"command", "sleep"}, {"args", {"100"}}});
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(pid_gone(pid));
    list = call("list_agents");
    ASSERT_EQ(std::get<ojson>(list.value()).size(), 1u);
    EXPECT_EQ(std::get<ojson>(list.value())[0]["pid"], std::get<json>(again.value()).get<uint32_t>());

    CommandResult stopped = call("stop_agent", {{"name", "a"}});
    EXPECT_TRUE(stopped.ok());
    EXPECT_TRUE(std::get<json>(stopped.value()).is_null());
    EXPECT_TRUE(pid_gone(std::get<json>(again.value()).get<uint32_t>()));
    EXPECT_EQ(std::get<ojson>(call("list_agents").value()).dump(), "[]");

    EXPECT_TRUE(call("stop_agent", {{"name", "nobody"}}).ok());
}

TEST_F(Agents, AnExitedAgentStaysListedAsRunningWithItsLogs) {
    CommandResult launched =
        call("launch_agent", {{"name", "quick"}, {"command", "sh"}, {"args", {"-c", "echo hello; echo oops 1>&2"}}});
    ASSERT_TRUE(launched.ok()) << launched.error();
    json logs;
    ASSERT_TRUE(spin_until([&] {
        logs = std::get<json>(call("get_agent_logs", {{"name", "quick"}, {"lines", nullptr}}).value());
        return logs.size() == 2;
    }));
    ASSERT_TRUE(spin_until([&] { return test_proc::ended(std::get<json>(launched.value()).get<uint32_t>()); }));
    EXPECT_EQ(std::get<ojson>(call("list_agents").value())[0]["status"], "running");
    std::vector<std::string> got = logs.get<std::vector<std::string>>();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"[stderr] oops", "[stdout] hello"}));
}

TEST_F(Agents, LaunchFailureLeavesNoEntry) {
    CommandResult r = call("launch_agent", {{"name", "x"}, {"command", "no-such-agent-program"}, {"args", json::array()}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(std::get<ojson>(call("list_agents").value()).dump(), "[]");
}

TEST_F(Agents, GetAgentLogsCounts) {
    ASSERT_TRUE(call("launch_agent", {{"name", "talker"}, {"command", "sh"},
                                      {"args", {"-c", "i=1; while [ $i -le 150 ]; do echo $i; i=$((i+1)); done"}}})
                    .ok());
    ASSERT_TRUE(spin_until([&] { return pm().get_logs("talker", 1000)->size() == 150; }));
    json dflt = std::get<json>(call("get_agent_logs", {{"name", "talker"}, {"lines", nullptr}}).value());
    ASSERT_EQ(dflt.size(), 100u);
    EXPECT_EQ(dflt.front(), "[stdout] 51");
    EXPECT_EQ(dflt.back(), "[stdout] 150");
    EXPECT_EQ(std::get<json>(call("get_agent_logs", {{"name", "talker"}, {"lines", 0}}).value()).dump(), "[]");
    EXPECT_EQ(std::get<json>(call("get_agent_logs", {{"name", "talker"}, {"lines", 3}}).value()).size(), 3u);

    CommandResult missing = call("get_agent_logs", {{"name", "ghost"}, {"lines", nullptr}});
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Agent 'ghost' not found");
}

TEST_F(Agents, ListShowsStoppedAfterAStatusCheck) {
    ASSERT_TRUE(call("launch_agent", {{"name", "done"}, {"command", "true"}, {"args", json::array()}}).ok());
    ASSERT_TRUE(spin_until([&] { return !pm().is_running("done"); }));
    EXPECT_EQ(std::get<ojson>(call("list_agents").value())[0]["status"], "stopped");
}

// Quitting does not stop the children: the command host starts an agent and
// exits; the agent goes on running.
TEST(AgentsAfterQuit, KeepRunning) {
    ToolRun r = run_tool(KESTRUM_CMD_PATH, {"launch_agent", R"({"name":"stay","command":"sleep","args":["30"]})"},
                         std::nullopt, kProbe);
    ASSERT_TRUE(r.started()) << r.start_error();
    ASSERT_EQ(r.exit_code(), 0) << r.out << r.err;
    json line = json::parse(r.out);
    ASSERT_TRUE(line["ok"].is_number_unsigned()) << r.out;
    const auto pid = static_cast<pid_t>(line["ok"].get<uint32_t>());
    EXPECT_EQ(::kill(pid, 0), 0) << "the agent ended with the program";
    ::kill(pid, SIGKILL);
}

TEST_F(Agents, ManagerHeldOnlyWhileItsHandleLives) {
    Result<uint32_t> s = run_task(with_manager(state, [](ProcessManager &pm) {
        return pm.spawn_with_env("h", "sh", {"-c", "echo hi; exit 2"}, std::nullopt);
    }));
    ASSERT_TRUE(s);
    ASSERT_TRUE(spin_until([&] {
        return run_task(with_manager(state, [](ProcessManager &pm) { return pm.get_logs("h", 5); }))->size() == 1;
    }));
    ProcessCheck c;
    ASSERT_TRUE(spin_until([&] {
        c = run_task(with_manager(state, [](ProcessManager &pm) { return pm.check_process("h"); }));
        return !c.running();
    }));
    EXPECT_EQ(c.exit_code(), 2);
    EXPECT_FALSE(state.processes->mutex.is_locked());

    {
        LockedManager held = run_task(lock_manager(state));
        EXPECT_TRUE(state.processes->mutex.is_locked());
        EXPECT_TRUE(held->spawn_with_env("s", "sleep", {"100"}, std::nullopt).ok());
    }
    EXPECT_FALSE(state.processes->mutex.is_locked());
    auto running = [](ProcessManager &pm) { return pm.is_running("s"); };
    EXPECT_TRUE(run_task(with_manager(state, running)));
    run_task(with_manager(state, [](ProcessManager &pm) { pm.kill("s"); }));
    EXPECT_FALSE(run_task(with_manager(state, running)));

    ToolRun t = run_task(run_tool_async("sh", {"-c", "echo $X"}, std::map<std::string, std::string>{{"X", "y"}}, kProbe));
    EXPECT_EQ(t.out, "y\n");
}
