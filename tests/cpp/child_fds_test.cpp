// Children get only standard input, output and error: descriptors the app
// holds without close-on-exec never reach them.
#include "app/child_fds.h"
#include "app/open_scope.h"
#include "actions/skill_executor.h"
#include "processes/process_manager.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Descriptors the test holds open without close-on-exec while it lives: a
// file (77) and both ends of a pipe (78, 79).
class LeakyDescriptors {
public:
    LeakyDescriptors() {
        const int f = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
        high_ = ::dup2(f, 77);
        ::close(f);
        int p[2] = {-1, -1};
        if (::pipe(p) == 0) {
            pipe_[0] = ::dup2(p[0], 78);
            pipe_[1] = ::dup2(p[1], 79);
            ::close(p[0]);
            ::close(p[1]);
        }
    }
    ~LeakyDescriptors() {
        ::close(high_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    bool all_open() const {
        for (int fd : {high_, pipe_[0], pipe_[1]})
            if (fd < 0 || (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) return false;
        return true;
    }

private:
    int high_ = -1;
    int pipe_[2] = {-1, -1};
};

// `ls` of the shell's own descriptor folder: the shell holds what it inherited.
const char *kListOwnFds = "ls /proc/$$/fd; echo end";

}  // namespace

TEST(ChildDescriptors, AManagedChildSeesOnlyTheStandardThree) {
    LeakyDescriptors leaky;
    ASSERT_TRUE(leaky.all_open());
    ProcessManager pm;
    ASSERT_TRUE(pm.spawn_with_env("fds", "/bin/sh", {"-c", kListOwnFds}).ok());
    std::vector<std::string> lines;
    ASSERT_TRUE(wait_until([&] {
        lines = pm.get_logs("fds", 100).value();
        return !lines.empty() && lines.back() == "[stdout] end";
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"[stdout] 0", "[stdout] 1", "[stdout] 2", "[stdout] end"}));
    EXPECT_TRUE(leaky.all_open());  // the app's own descriptors are untouched
}

TEST(ChildDescriptors, TheSystemOpenerHoldsNoneOfTheAppsDescriptors) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string out = base + "/fds.txt";
    // The opener notes which of the test's descriptors it holds (its own
    // shell keeps a few of its own, so a full listing would say little).
    write_file(base + "/opener",
               "#!/bin/sh\nfor fd in 0 1 2 77 78 79; do [ -e /proc/$$/fd/$fd ] && echo $fd; done > '" + out +
                   ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n",
               true);
    ScopedEnv opener("KESTRUM_OPENER", base + "/opener");
    LeakyDescriptors leaky;
    const Result<void> opened = open_with_system("https://example.org/x");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(out); }));
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "0\n1\n2\n");
    EXPECT_TRUE(leaky.all_open());
}

// An opener that cannot be started is named in the error, with the
// system's reason.
TEST(ChildDescriptors, AnOpenerThatCannotStartIsReported) {
    QTemporaryDir dir;
    const std::string missing = dir.path().toStdString() + "/no-opener";
    ScopedEnv opener("KESTRUM_OPENER", missing);
    const Result<void> opened = open_with_system("https://example.org/x");
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Failed to start " + missing + ": No such file or directory (os error 2)");
}

TEST(ChildDescriptors, MarkingLeavesTheDescriptorsOpen) {
    LeakyDescriptors leaky;
    const pid_t pid = ::fork();
    if (pid == 0) {
        mark_descriptors_close_on_exec();
        ::_exit(leaky.all_open() ? 1 : ((::fcntl(77, F_GETFD) & FD_CLOEXEC) ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // open, now close-on-exec
    EXPECT_TRUE(leaky.all_open());      // only in the child
}

TEST(ChildDescriptors, AShellActionSeesOnlyTheStandardThree) {
    LeakyDescriptors leaky;
    auto r = run_task(skill_executor::execute_local_command("run_shell", json{{"command", "ls /proc/$$/fd"}}, ActionContext{}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["stdout"], "0\n1\n2\n") << r.value().dump();
    EXPECT_TRUE(leaky.all_open());
}
