// The server's run_shell action and the argument rules every action shares.
#include "actions/action_args.h"
#include "actions/skill_executor.h"
#include "processes/tool_run.h"
#include "support/capture_stdout.h"
#include "support/coro_test.h"
#include "support/peak_memory.h"
#include "support/proc_children.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <unistd.h>


using test_proc::zombie_children;

namespace {

Result<json> act(const std::string &fn, const json &args, ActionContext context = {}) {
    return run_task(skill_executor::execute_local_command(fn, args, std::move(context)));
}

}  // namespace

struct ShellCase {
    const char *name;
    const char *args;  // JSON
    bool ok;
    int exit_code;
    const char *out;
    const char *err;  // or the error text when !ok
};

class RunShell : public ::testing::TestWithParam<ShellCase> {};

TEST_P(RunShell, AnswersAsExpected) {
    const ShellCase &c = GetParam();
    Result<json> r = act("run_shell", json::parse(c.args));
    ASSERT_EQ(r.ok(), c.ok) << r.error() << (r ? r->dump() : std::string());
    if (!c.ok) {
        EXPECT_EQ(r.error(), c.err);
        return;
    }
    EXPECT_EQ(r.value()["exitCode"], c.exit_code);
    EXPECT_EQ(r.value()["stdout"], c.out);
    EXPECT_EQ(r.value()["stderr"], c.err);
    // Sorted keys, exactly these three.
    EXPECT_EQ(r.value().size(), 3u);
    EXPECT_EQ(r.value().begin().key(), "exitCode");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunShell,
    ::testing::Values(
        ShellCase{"trimmed", R"({"command":"  echo hi \n"})", true, 0, "hi\n", ""},
        ShellCase{"unicode_blanks_trimmed", "{\"command\":\"\\u3000echo hi\\u00a0\"}", true, 0, "hi\n", ""},
        ShellCase{"exit_code_is_success", R"({"command":"echo out; echo err >&2; exit 3"})", true, 3, "out\n", "err\n"},
        ShellCase{"signal_gives_minus_one", R"({"command":"kill -9 $$"})", true, -1, "", ""},
        ShellCase{"invalid_utf8_replaced", R"({"command":"printf 'a\\377b'; printf '\\300' >&2"})", true, 0,
                  "a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD"},
        ShellCase{"missing_command", R"({})", false, 0, "", "Missing 'command' argument"},
        ShellCase{"command_not_text", R"({"command":5})", false, 0, "", "Missing 'command' argument"},
        ShellCase{"args_not_object", R"(["echo hi"])", false, 0, "", "Missing 'command' argument"},
        ShellCase{"zero_timeout", R"({"command":"sleep 0.2","timeout":0})", false, 0, "",
                  "Command timed out after 0s"},
        ShellCase{"short_timeout", R"({"command":"sleep 5","timeout":1})", false, 0, "",
                  "Command timed out after 1s"},
        // Unusable timeouts fall back to 30 s: the command has time to finish.
        ShellCase{"timeout_text", R"({"command":"sleep 0.1; echo done","timeout":"60"})", true, 0, "done\n", ""},
        ShellCase{"timeout_float", R"({"command":"sleep 0.1; echo done","timeout":30.0})", true, 0, "done\n", ""},
        ShellCase{"timeout_negative", R"({"command":"sleep 0.1; echo done","timeout":-5})", true, 0, "done\n", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ActionArgs, CountsFallBackUnlessNonNegativeIntegers) {
    struct C {
        const char *args;
        uint64_t expected;
    } cases[] = {
        {R"({"timeout":60})", 60},   {R"({"timeout":0})", 0},     {R"({"timeout":"60"})", 30},
        {R"({"timeout":30.0})", 30}, {R"({"timeout":30.5})", 30}, {R"({"timeout":-5})", 30},
        {R"({"timeout":null})", 30}, {R"({})", 30},               {R"([1])", 30},
        {R"({"timeout":18446744073709551615})", 18446744073709551615ull},
    };
    for (const auto &c : cases)
        EXPECT_EQ(skill_executor::action_count(json::parse(c.args), "timeout", 30), c.expected) << c.args;
}

TEST(Executor, NamesMatchExactly) {
    for (const char *name : {"Run_shell", "RUN_SHELL", "run_shell ", "", "shell"}) {
        Result<json> r = act(name, json{{"command", "true"}});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string("Unknown function: ") + name);
    }
}

TEST(RunShell, TimedOutChildKeepsRunningAndIsReaped) {
    TempTree t;
    const std::string marker = t.path("marker");
    QElapsedTimer timer;
    timer.start();
    Result<json> r = act("run_shell", json{{"command", "sleep 0.4; touch '" + marker + "'"}, {"timeout", 0}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Command timed out after 0s");
    EXPECT_LT(timer.elapsed(), 300);  // the action did not wait
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));
    // The child goes on to its end, then no zombie is left behind.
    ASSERT_TRUE(spin_until([&] { return QFile::exists(QString::fromStdString(marker)); }, std::chrono::seconds(5)));
    EXPECT_TRUE(spin_until([] { return zombie_children() == 0; }, std::chrono::seconds(5)));
}

TEST(RunShell, CollectsLargeOutputWhole) {
    Result<json> r = act("run_shell", json{{"command", "head -c 3000000 /dev/zero | tr '\\0' x"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["stdout"].get<std::string>().size(), 3000000u);
}

// Whatever a command prints, the host keeps each stream's start and end
// (8 MiB each) and says how much of the middle was left out; the child is
// still read to its end.
TEST(RunShell, VeryLongOutputKeepsItsEndsInBoundedMemory) {
    struct Case {
        const char *name;
        json args;
        bool ok;
        std::string note;  // in stdout when ok
        double cpu_limit;  // seconds of this process
    };
    const std::vector<Case> cases = {
        {"300 MB", json{{"command", "head -c 300000000 /dev/zero | tr '\\0' x; echo end"}}, true,
         "\n[... 283222788 bytes of output left out ...]\n", 5.0},
        {"yes until its time runs out", json{{"command", "yes"}, {"timeout", 2}}, false, "", 8.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test_peak::Watch watch;
        Result<json> r = act("run_shell", c.args);
        watch.print(c.name);
        EXPECT_LT(watch.grown_mib(), 150.0);
        EXPECT_LT(watch.cpu(), c.cpu_limit);
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? std::string() : r.error());
        if (!c.ok) {
            EXPECT_EQ(r.error(), "Command timed out after 2s");
            continue;
        }
        const std::string out = r.value()["stdout"].get<std::string>();
        const std::size_t kept = KEPT_OUTPUT_BYTES;
        ASSERT_EQ(out.size(), 2 * kept + c.note.size());
        EXPECT_EQ(out.substr(0, kept), std::string(kept, 'x'));
        EXPECT_EQ(out.substr(kept, c.note.size()), c.note);
        EXPECT_EQ(out.substr(out.size() - 4), "end\n");
        EXPECT_EQ(r.value().size(), 3u);
    }
}

// The kept ends are decoded like any other output: a character the gap
// split, or a byte that is not UTF-8 at the end of the start, becomes
// U+FFFD; only the bytes of the gap count as left out.
TEST(KeptOutput, CutOrInvalidBytesAtTheGapAreReplacedNotLeftOut) {
    ProgramRun how;
    how.keep_bytes = 4;
    struct Case {
        const char *printed;  // printf format
        std::string out;
    };
    const std::vector<Case> cases = {
        {"12345678", "12345678"},
        {"123456789", "1234\n[... 1 bytes of output left out ...]\n6789"},
        {"abc\\303\\251-----\\303\\251yzw", "abc\xEF\xBF\xBD\n[... 7 bytes of output left out ...]\n\xEF\xBF\xBDyzw"},
        {"123\\377X5678", "123\xEF\xBF\xBD\n[... 1 bytes of output left out ...]\n5678"},
        {"1234X\\200678", "1234\n[... 1 bytes of output left out ...]\n\xEF\xBF\xBD" "678"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printed);
        const ToolRun r = run_program("sh", {"-c", std::string("printf '") + c.printed + "'"}, std::nullopt, how);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.out_text(), c.out);
    }
}

// What a shell keeps counts against the actions' budget as it is kept: with
// room for its first piece only, it keeps that, counts the rest as left out
// (also what comes after the budget said no), and gives the room back once
// its answer is made.
TEST(RunShell, KeptOutputTakesItsRoomFromTheBudget) {
    struct Case {
        size_t budget;
        size_t kept_start;  // bytes of the start that stay
        size_t kept_end;    // bytes of the end that stay
    };
    const size_t printed = 3'000'000;
    const std::string all = std::string(printed, 'x') + "end";
    for (const Case &c : {Case{100 << 10, 64 << 10, 0}, Case{200 << 10, 128 << 10, 64 << 10},
                          Case{size_t(64) << 20, all.size(), 0}}) {
        SCOPED_TRACE(c.budget);
        ActionContext context;
        context.budget = std::make_shared<ByteBudget>(c.budget);
        const json args{{"command", "head -c " + std::to_string(printed) + " /dev/zero | tr '\\0' x; printf end"}};
        Result<json> r = act("run_shell", args, context);
        ASSERT_TRUE(r.ok()) << r.error();
        const std::string out = r.value()["stdout"].get<std::string>();
        if (c.kept_start == all.size()) {
            EXPECT_EQ(out, all);
        } else {
            const size_t left_out = all.size() - c.kept_start - c.kept_end;
            EXPECT_EQ(out, all.substr(0, c.kept_start) + "\n[... " + std::to_string(left_out) +
                               " bytes of output left out ...]\n" + all.substr(all.size() - c.kept_end));
        }
        EXPECT_EQ(context.budget->held(), 0u);
    }
}

TEST(RunShell, ManyAtOnceDoNotWaitForEachOther) {
    QElapsedTimer timer;
    timer.start();
    std::vector<QCoro::Task<Result<json>>> tasks;
    int done = 0;
    for (int i = 0; i < 6; ++i) {
        tasks.push_back(skill_executor::execute_local_command("run_shell", json{{"command", "sleep 0.5"}}, ActionContext{}));
    }
    for (auto &t : tasks) {
        Result<json> r = run_task(std::move(t));
        done += r.ok() ? 1 : 0;
    }
    EXPECT_EQ(done, 6);
    EXPECT_LT(timer.elapsed(), 2500);
}

TEST(RunShell, LogsTheTrimmedCommand) {
    StdoutCapture cap;
    (void)act("run_shell", json{{"command", "  echo logged  "}});
    EXPECT_NE(cap.text().find("[SkillExecutor] run_shell: echo logged\n"), std::string::npos);
}
