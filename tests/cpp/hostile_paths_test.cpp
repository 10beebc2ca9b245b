// Hostile paths, programs and command lines: a NUL character is refused
// before anything is touched (the system would cut the name there and act
// on a shorter one), and copying a skill folder never follows a link out of
// it nor waits on a FIFO or device.
#include "app/dispatcher.h"
#include "core/app_state.h"
#include "core/nul_check.h"
#include "actions/actions.h"
#include "actions/skill_executor.h"
#include "processes/child_spawn.h"
#include "runtimes/openclaw_skills.h"
#include "support/agent_fakes.h"
#include "support/command_call.h"
#include "support/coro_test.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

Result<json> act(const std::string &fn, const json &args) {
    return run_task(skill_executor::execute_local_command(fn, args, ActionContext{}));
}

bool exists(const std::string &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

const std::string kNul = "contains a NUL character";

}  // namespace

// Each server action that takes a path or a command line: the cut-off name
// exists (or would run), and yet nothing is read, written, listed or run.
TEST(HostileNul, ServerActionsRefuseBeforeTouchingAnything) {
    TempTree t;
    t.write("plain", "public");
    t.mkdir("W");
    t.mkdir("dir");
    const std::string marker = t.path("second-ran");
    struct C {
        std::string fn;
        json args;
        std::string error;
    } cases[] = {
        {"read_file", {{"path", t.path("plain") + "\0.secret"s}}, "Failed to read file: Invalid path: " + kNul},
        {"write_file", {{"path", t.path("dir/out") + "\0.txt"s}, {"content", "x"}},
         "Failed to write file: Invalid path: " + kNul},
        {"list_directory", {{"path", t.path("W") + "\0/etc"s}}, "Failed to read directory: Invalid path: " + kNul},
        {"send_file", {{"path", t.path("plain") + "\0.secret"s}}, "Failed to read file: Invalid path: " + kNul},
        {"run_shell", {{"command", "true\0; touch '"s + marker + "'"}},
         "Failed to spawn command: Invalid command: " + kNul},
        {"run_claude_code", {{"prompt", "hi\0there"s}}, "Failed to spawn claude: Invalid prompt: " + kNul},
        {"run_claude_code", {{"prompt", "hi"}, {"project_path", t.path("W") + "\0x"s}},
         "Failed to spawn claude: Invalid path: " + kNul},
    };
    for (const auto &c : cases) {
        const Result<json> r = act(c.fn, c.args);
        EXPECT_FALSE(r.ok()) << c.fn;
        EXPECT_EQ(r.error(), c.error) << c.fn;
    }
    EXPECT_FALSE(exists(t.path("dir/out")));
    EXPECT_FALSE(exists(marker));
    // The same command without the NUL does run: the refusal is the NUL's.
    EXPECT_TRUE(act("run_shell", {{"command", "touch '" + marker + "'"}}).ok());
    EXPECT_TRUE(exists(marker));
}

TEST(HostileNul, PageCommandsRefuseBeforeTouchingAnything) {
    AgentHome h;
    TempTree t;
    t.write("skill/SKILL.md", "# Skill");
    t.write("plain", "public");
    const std::string agent_marker = t.path("agent-ran");
    struct C {
        std::string cmd;
        json args;
        std::string error;
    } cases[] = {
        {"import_skill_local", {{"sourcePath", t.path("skill") + "\0/x"s}, {"userId", "u1"}}, "Invalid path: " + kNul},
        {"upload_local_file", {{"path", t.path("plain") + "\0.secret"s}, {"serverUrl", "http://127.0.0.1:9/"}},
         "Failed to read file: Invalid path: " + kNul},
        {"download_file", {{"url", "http://127.0.0.1:9/x"}, {"fileName", "a\0.exe"s}},
         "Save failed: Invalid file name: " + kNul},
        {"launch_agent", {{"name", "a"}, {"command", "/bin/touch\0-x"s}, {"args", {agent_marker}}},
         "Invalid program: " + kNul},
        {"launch_agent", {{"name", "a"}, {"command", "/bin/touch"}, {"args", {agent_marker + "\0.more"s}}},
         "Invalid argument: " + kNul},
    };
    for (const auto &c : cases) EXPECT_EQ(call_command(c.cmd, c.args).error(), c.error) << c.cmd;
    AppState no_state;
    CommandArgs url_args;
    url_args.values = {{"url", "https://example.com/\0evil"s}};
    EXPECT_EQ(open_url(no_state, url_args).error(), "Invalid address: " + kNul);
    EXPECT_FALSE(QDir(h.home + "/.kestrum/openclaw/users/u1/workspace/skills/skill").exists());
    EXPECT_FALSE(exists(agent_marker));
}

// Every child starts through one place; it refuses what the system would cut.
TEST(HostileNul, ChildrenNeverStartWithACutName) {
    struct C {
        std::string name;
        SpawnRequest req;
        std::string error;
    } cases[] = {
        {"program", {"/bin/true\0x"s, {}, std::nullopt}, "Invalid program: " + kNul},
        {"argument", {"/bin/true", {"a", "b\0c"s}, std::nullopt}, "Invalid argument: " + kNul},
        {"environment value", {"/bin/true", {}, std::map<std::string, std::string>{{"K", "v\0w"s}}},
         "Invalid environment entry: " + kNul},
    };
    for (const auto &c : cases) {
        const SpawnOutcome spawned = spawn_child(c.req);
        const auto *failed = std::get_if<SpawnFailure>(&spawned);
        ASSERT_NE(failed, nullptr) << c.name;
        EXPECT_EQ(failed->error, c.error) << c.name;
        EXPECT_EQ(failed->error_code, EINVAL) << c.name;
    }
}

// A FIFO named where a file, folder or program is expected gets an answer
// at once; nothing waits for a writer or reader that never comes.
TEST(HostileFifo, EveryPathTakerAnswersAtOnce) {
    TempTree t;
    const std::string fifo = t.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct C {
        std::string fn;
        json args;
        std::string error;
    } actions[] = {
        {"read_file", {{"path", fifo}}, "Failed to read file: Not a regular file"},
        {"send_file", {{"path", fifo}}, "Not a file: " + fifo},
        {"list_directory", {{"path", fifo}}, "Not a directory: " + fifo},
    };
    for (const auto &c : actions) EXPECT_EQ(act(c.fn, c.args).error(), c.error) << c.fn;
    EXPECT_FALSE(act("write_file", {{"path", fifo}, {"content", "x"}}).ok());
    EXPECT_EQ(call_command("upload_local_file", {{"path", fifo}, {"serverUrl", "http://127.0.0.1:9/"}}).error(),
              "Failed to read file: Not a regular file");
    EXPECT_FALSE(call_command("launch_agent", {{"name", "fifo"}, {"command", fifo}, {"args", json::array()}}).ok());
}

// A FIFO or device as the source is refused at once; inside the folder they
// are skipped. Links are never followed: one pointing inside the folder is
// copied as a link, any other is left out with a log line.
TEST(HostileSkillImport, LinksFifosAndDevices) {
    AgentHome h;
    TempTree outside;
    outside.write("secret.txt", "outside secret");
    TempTree t;
    const std::string src = t.path("linky");
    t.write("linky/SKILL.md", "# Linky");
    t.write("linky/sub/data.txt", "data");
    ::symlink(outside.path("secret.txt").c_str(), (src + "/stolen").c_str());
    ::symlink("/etc/passwd", (src + "/passwd").c_str());
    ::symlink(outside.path().c_str(), (src + "/outdir").c_str());
    ::symlink("sub/data.txt", (src + "/inner").c_str());
    ::symlink((src + "/sub").c_str(), (src + "/sub-abs").c_str());
    ::symlink("nowhere", (src + "/dangling").c_str());
    ::mkfifo((src + "/pipe").c_str(), 0600);
    ::mkfifo(t.path("lone-fifo").c_str(), 0600);

    const auto run = [](const std::string &path) {
        return call_command("import_skill_local", {{"sourcePath", path}, {"userId", "u1"}});
    };
    EXPECT_EQ(run(t.path("lone-fifo")).error(), "Source path is neither a folder nor a regular file");
    EXPECT_EQ(run("/dev/null").error(), "Source path is neither a folder nor a regular file");

    LogCapture log;
    const CommandResult r = run(src);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string dst = (h.home + "/.kestrum/openclaw/users/u1/workspace/skills/linky").toStdString();
    EXPECT_EQ(TempTree::read(dst + "/SKILL.md"), "# Linky");
    EXPECT_EQ(TempTree::read(dst + "/sub/data.txt"), "data");
    for (const char *gone : {"/stolen", "/passwd", "/outdir", "/dangling", "/pipe"})
        EXPECT_FALSE(exists(dst + gone)) << gone;
    // Inside links stay links, relative, and lead into the copy.
    char buf[256] = {};
    ASSERT_GT(::readlink((dst + "/inner").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "sub/data.txt");
    EXPECT_EQ(TempTree::read(dst + "/inner"), "data");
    char buf2[256] = {};
    ASSERT_GT(::readlink((dst + "/sub-abs").c_str(), buf2, sizeof buf2 - 1), 0);
    EXPECT_STREQ(buf2, "sub");
    for (const char *name : {"stolen", "passwd", "outdir", "dangling", "pipe"})
        EXPECT_NE(log.text().find(name), std::string::npos) << name << " not reported in:\n" << log.text();
}
