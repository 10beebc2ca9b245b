// run_claude_code with a fake `claude` that the login shell finds through
// the profile of a temporary home folder.
#include "actions/skill_executor.h"
#include "support/capture_stdout.h"
#include "support/coro_test.h"
#include "support/temp_home.h"
#include "support/temp_tree.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>


namespace {

// The fake agent prints its arguments one per line, its working folder and
// its prompt; prompts of the form "out:FILE" print that file instead, and
// "sleep" waits.
const char *FAKE_CLAUDE = R"SH(#!/bin/sh
case "$CLAUDE_PROMPT" in
  out:*) cat "${CLAUDE_PROMPT#out:}"; exit 0 ;;
  sleep) sleep 5; exit 0 ;;
esac
for a in "$@"; do printf 'ARG:%s\n' "$a"; done
printf 'PWD:%s\n' "$(pwd)"
printf 'PROMPT:%s\n' "$CLAUDE_PROMPT"
echo "to stderr" >&2
exit 7
)SH";

// Every test in the suite shares one temporary home holding the fake agent in bin/ and a profile
// that puts that bin first on PATH, so the login shell that starts the agent finds it there.
class ClaudeCode : public ::testing::Test {
protected:
    // Runs once before the suite's tests. The fake must be made executable before a shell can run
    // it, and HOME is pointed at the tree so both the profile and the default working folder come
    // from it.
    static void SetUpTestSuite() {
        home_ = new TempTree();
        home_->write("bin/claude", FAKE_CLAUDE);
        ::chmod(home_->path("bin/claude").c_str(), 0755);
        home_->write(".profile", "PATH=\"$HOME/bin:$PATH\"; export PATH\n");
        ::setenv("HOME", home_->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    // Runs the action to completion with a default context. Each test in the suite except the
    // search-path one goes through here.
    static Result<json> run(const json &args) {
        return run_task(skill_executor::execute_local_command("run_claude_code", args, ActionContext{}));
    }

    static TempTree *home_;
};
TempTree *ClaudeCode::home_ = nullptr;

}  // namespace

// The fake exits with 7, yet the action still succeeds: a nonzero exit is reported in exitCode,
// not as an error. The flags come in this order, the working folder falls back to HOME, and the
// prompt reaches the agent both as the argument after -p and through CLAUDE_PROMPT.
TEST_F(ClaudeCode, PassesFlagsPromptAndDefaultsToHome) {
    Result<json> r = run(json{{"prompt", "hello world"}});
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string out = r.value()["output"];
    EXPECT_EQ(out, "ARG:-p\nARG:hello world\nARG:--output-format\nARG:text\nARG:--max-turns\nARG:25\n"
                   "PWD:" + home_->path() + "\nPROMPT:hello world\n");
    EXPECT_EQ(r.value()["exitCode"], 7);
    EXPECT_EQ(r.value()["stderr"], "to stderr\n");
    // Exactly three keys: output, exitCode and stderr, nothing else.
    EXPECT_EQ(r.value().size(), 3u);
}

// Only a JSON integer above zero is taken. The string "9", the negative -1 and the float 4.0 all
// give the default of 25, even though 4.0 equals a whole number.
TEST_F(ClaudeCode, TakesMaxTurnsAndFallsBackOnBadValues) {
    struct C {
        json turns;
        const char *expected;
    } cases[] = {{3, "ARG:3\n"}, {"9", "ARG:25\n"}, {-1, "ARG:25\n"}, {4.0, "ARG:25\n"}};
    for (const auto &c : cases) {
        Result<json> r = run(json{{"prompt", "p"}, {"max_turns", c.turns}});
        ASSERT_TRUE(r.ok()) << r.error();
        // The value must sit on the line right after the flag, so the check covers both the value
        // and its place.
        EXPECT_NE(r.value()["output"].get<std::string>().find(std::string("ARG:--max-turns\n") + c.expected),
                  std::string::npos)
            << c.turns.dump();
    }
}

// The folder name holds a blank, a command separator and a command substitution; it must arrive as
// one literal working folder.
TEST_F(ClaudeCode, ProjectPathWithBlanksAndShellCharactersStaysLiteral) {
    TempTree work;
    const std::string dir = work.mkdir("my project;touch X;$(touch Y)");
    Result<json> r = run(json{{"prompt", "p"}, {"project_path", dir}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r.value()["output"].get<std::string>().find("PWD:" + dir + "\n"), std::string::npos);
    // An injected command would run in the test's folder or in HOME, so the files are looked for
    // in both.
    EXPECT_FALSE(QFile::exists("X"));
    EXPECT_FALSE(QFile::exists("Y"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home_->path("X"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home_->path("Y"))));
}

TEST_F(ClaudeCode, TildeExpandsNatively) {
    home_->mkdir("proj a");
    Result<json> r = run(json{{"prompt", "p"}, {"project_path", "~/proj a"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r.value()["output"].get<std::string>().find("PWD:" + home_->path("proj a") + "\n"), std::string::npos);
}

// A missing folder is not an action error: the shell fails before the agent starts, so output is
// empty, the exit code is nonzero and stderr names the folder.
TEST_F(ClaudeCode, MissingFolderShowsAsShellFailure) {
    Result<json> r = run(json{{"prompt", "p"}, {"project_path", "/nonexistent/dir"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r.value()["exitCode"], 0);
    EXPECT_NE(r.value()["stderr"].get<std::string>().find("/nonexistent/dir"), std::string::npos);
    EXPECT_EQ(r.value()["output"], "");
}

// Substitutions, backticks, a quoted variable and a trailing `; exit 1` must reach the agent
// unchanged, and neither marker file may appear.
TEST_F(ClaudeCode, PromptIsNeverExpanded) {
    TempTree work;
    const std::string prompt = "$(touch " + work.path("Z") + ") `touch " + work.path("W") + "` \"$HOME\" ; exit 1";
    Result<json> r = run(json{{"prompt", prompt}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r.value()["output"].get<std::string>().find("PROMPT:" + prompt + "\n"), std::string::npos);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(work.path("Z"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(work.path("W"))));
}

// The cut is at 8000 bytes, moved back to a character boundary. In the multibyte case 7999 + 2 + 2
// = 8003 bytes, byte 8000 is the second half of the two-byte character, so 7999 bytes are kept. In
// the replaced case 7997 + 3 = 8000 bytes after replacement, so nothing is cut.
TEST_F(ClaudeCode, OutputIsCutAfter8000Bytes) {
    TempTree work;
    struct C {
        const char *name;
        QByteArray content;
        std::string expected;
    } cases[] = {
        {"exactly_8000", QByteArray(8000, 'a'), std::string(8000, 'a')},
        {"8001", QByteArray(8001, 'a'), std::string(8000, 'a') + "...\n\n[Output truncated, total 8001 chars]"},
        // Byte 8000 falls inside a two-byte character: the cut moves before it.
        {"multibyte", QByteArray(7999, 'a') + "\xC3\xA9" + "bb",
         std::string(7999, 'a') + "...\n\n[Output truncated, total 8003 chars]"},
        // Invalid bytes are replaced before counting (U+FFFD is 3 bytes).
        {"replaced", QByteArray(7997, 'a') + "\xFF", std::string(7997, 'a') + "\xEF\xBF\xBD"},
        // Past what the host keeps of a stream: the total still counts every byte.
        {"20_MB", QByteArray(20'000'000, 'a'), std::string(8000, 'a') + "...\n\n[Output truncated, total 20000000 chars]"},
    };
    // Each content is written to a file and the fake prints it through the out: prompt, exiting
    // with 0.
    for (const auto &c : cases) {
        const std::string file = work.write(c.name, c.content);
        Result<json> r = run(json{{"prompt", "out:" + file}});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value()["output"].get<std::string>(), c.expected) << c.name;
        EXPECT_EQ(r.value()["exitCode"], 0);
    }
}

// A prompt that is missing or not a string is refused. With a one-second timeout the five-second
// sleep fails the action, and the limit appears in the message.
TEST_F(ClaudeCode, MissingPromptAndTimeout) {
    Result<json> r = run(json{{"project_path", "/tmp"}});
    EXPECT_EQ(r.error(), "Missing 'prompt'");
    r = run(json{{"prompt", 5}});
    EXPECT_EQ(r.error(), "Missing 'prompt'");
    r = run(json{{"prompt", "sleep"}, {"timeout", 1}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Claude Code timed out after 1s");
}

// The log line lists the folder, turns and timeout; the prompt text must appear nowhere on stdout.
TEST_F(ClaudeCode, LogsSettingsButNeverThePrompt) {
    StdoutCapture cap;
    (void)run(json{{"prompt", "secret words"}, {"project_path", "/tmp"}, {"max_turns", 4}, {"timeout", 20}});
    const std::string log = cap.text();
    EXPECT_NE(log.find("[SkillExecutor] run_claude_code: project=/tmp, max_turns=4, timeout=20s\n"), std::string::npos);
    EXPECT_EQ(log.find("secret words"), std::string::npos);
}

// A login profile may set PATH anew (as /etc/profile does): a `claude` that
// only the app's own search path finds still runs, and one the profile
// finds comes first.
TEST(ClaudeCodeSearchPath, FindsClaudeOnTheLoginPathAndTheAppPath) {
    // Each case builds its own home. app-bin is reached only through the process PATH, and
    // login-bin only through the profile.
    struct Case {
        const char *what;
        bool on_login_path;
        std::string output_start;
    } cases[] = {
        {"only on the app's path", false, "ARG:-p\n"},
        {"on both", true, "LOGIN CLAUDE\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempTree home;
        home.write("app-bin/claude", FAKE_CLAUDE);
        ::chmod(home.path("app-bin/claude").c_str(), 0755);
        if (c.on_login_path) {
            home.write("login-bin/claude", "#!/bin/sh\necho LOGIN CLAUDE\n");
            ::chmod(home.path("login-bin/claude").c_str(), 0755);
        }
        // The profile replaces PATH entirely, so app-bin is gone from it once the login shell has
        // read it.
        home.write(".profile", "PATH=\"$HOME/login-bin:/usr/bin:/bin\"; export PATH\n");
        ScopedEnv home_env("HOME", home.path());
        ScopedEnv path_env("PATH", home.path("app-bin") + ":/usr/bin:/bin");
        const Result<json> r =
            run_task(skill_executor::execute_local_command("run_claude_code", json{{"prompt", "hi"}}, ActionContext{}));
        ASSERT_TRUE(r.ok()) << r.error();
        const std::string out = r.value()["output"];
        // rfind with position 0 is a starts-with check.
        EXPECT_EQ(out.rfind(c.output_start, 0), 0u) << out << r.value()["stderr"];
        // 0 comes from the login script, 7 from the fake.
        EXPECT_EQ(r.value()["exitCode"], c.on_login_path ? 0 : 7) << r.value()["stderr"];
    }
}
