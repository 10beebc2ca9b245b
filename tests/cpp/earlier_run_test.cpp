// A child recorded by an earlier run is ended only when it is still that
// very process, this user's, running the recorded program; a record that
// does not match is dropped and nothing is signalled.
#include "core/limits.h"
#include "processes/earlier_run.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <QFile>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A child of this test running `argv`; collected by the destructor.
struct Child {
    pid_t pid = -1;
    explicit Child(std::vector<std::string> argv) {
        std::vector<char *> raw;
        for (auto &a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        EXPECT_EQ(::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ), 0);
    }
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Running (a zombie counts as ended).
    bool running() const { return process_identity(uint32_t(pid)).has_value(); }
};

}  // namespace

TEST(EarlierRun, OnlyTheRecordedProcessIsEnded) {
    TempTree dir;
    const std::string record = dir.path("child.json");
    struct Case {
        const char *label;
        std::vector<std::string> argv;
        std::function<void(const ProcessIdentity &)> write;  // the record
        bool ended;
    };
    auto as_recorded = [&](const char *program) {
        return [&record, program](const ProcessIdentity &id) { ASSERT_TRUE(write_child_record(record, id, program)); };
    };
    const std::vector<Case> cases = {
        {"the recorded program", {"sleep", "60"}, as_recorded("sleep"), true},
        {"one that ignores the polite ask", {"sh", "-c", "trap '' TERM; while :; do sleep 1; done"}, as_recorded("sh"),
         true},
        {"another program at the recorded pid", {"sleep", "60"}, as_recorded("mcp-bridge"), false},
        {"the pid of a later process",
         {"sleep", "60"},
         [&](const ProcessIdentity &id) {
             ProcessIdentity older = id;
             older.start_ticks -= 1;
             ASSERT_TRUE(write_child_record(record, older, "sleep"));
         },
         false},
        {"another boot",
         {"sleep", "60"},
         [&](const ProcessIdentity &id) {
             ProcessIdentity other = id;
             other.boot_id = "00000000-0000-0000-0000-000000000000";
             ASSERT_TRUE(write_child_record(record, other, "sleep"));
         },
         false},
        {"not a record", {"sleep", "60"}, [&](const ProcessIdentity &) { dir.write("child.json", "[1, 2"); }, false},
        {"this process",
         {"sleep", "60"},
         [&](const ProcessIdentity &) {
             ASSERT_TRUE(write_child_record(record, *process_identity(uint32_t(::getpid())), "earlier_run_test"));
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Child child(c.argv);
        const std::optional<ProcessIdentity> id = process_identity(uint32_t(child.pid));
        ASSERT_TRUE(id);
        c.write(*id);
        const std::optional<uint32_t> ended = end_recorded_child(record, std::chrono::milliseconds(300));
        EXPECT_EQ(ended.has_value(), c.ended);
        if (c.ended) EXPECT_EQ(*ended, uint32_t(child.pid));
        EXPECT_EQ(child.running(), !c.ended);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(record)));  // a record is used once
    }
    // No record at all: nothing to do.
    EXPECT_FALSE(end_recorded_child(record, McpBridgeLimits{}.end_earlier).has_value());
}

TEST(EarlierRun, RecordsAreOwnerOnly) {
    TempTree dir;
    const std::string record = dir.path("child.json");
    ASSERT_TRUE(write_child_record(record, *process_identity(uint32_t(::getpid())), "x"));
    EXPECT_EQ(QFile::permissions(QString::fromStdString(record)),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}
