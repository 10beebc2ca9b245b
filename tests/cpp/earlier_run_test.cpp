// A child recorded by an earlier run is ended only when it is still that
// very process, this user's, running the recorded program; a record that
// does not match is dropped and nothing is signalled.
#include "core/limits.h"
#include "processes/earlier_run.h"
#include "support/answers_in_time.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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

// What stands at the record's path instead of a record of this user's own
// (a FIFO, a link to one, a folder, a link to someone else's file) is never
// waited on or written through: reading it answers at once, it is set aside,
// and the next record is a file of its own.
TEST(EarlierRun, WhatIsNotARecordAtThePathIsSetAsideNeverWaitedOnOrFollowed) {
    enum Kind { Fifo, LinkToFifo, Folder, LinkToTheirs };
    for (Kind kind : {Fifo, LinkToFifo, Folder, LinkToTheirs}) {
        SCOPED_TRACE(int(kind));
        TempTree dir;
        const std::string record = dir.path("mcp-bridge-run.json");
        const std::string fifo = dir.path("fifo");
        const std::string theirs = dir.write("theirs.json", "{\"theirs\": true}");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        switch (kind) {
        case Fifo: ASSERT_EQ(::rename(fifo.c_str(), record.c_str()), 0); break;
        case LinkToFifo: ASSERT_EQ(::symlink(fifo.c_str(), record.c_str()), 0); break;
        case Folder: dir.mkdir("mcp-bridge-run.json/inside"); break;
        case LinkToTheirs: ASSERT_EQ(::symlink(theirs.c_str(), record.c_str()), 0); break;
        }
        const QString waited_on = QString::fromStdString(kind == LinkToFifo ? fifo : record);
        std::optional<uint32_t> ended = 1;
        EXPECT_TRUE(answers_within_a_second(waited_on, [&] {
            ended = end_recorded_child(record, std::chrono::milliseconds(300));
        }));
        EXPECT_FALSE(ended.has_value());

        ASSERT_TRUE(write_child_record(record, *process_identity(uint32_t(::getpid())), "x"));
        struct stat st {};
        ASSERT_EQ(::lstat(record.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600);
        EXPECT_EQ(TempTree::read(theirs), QByteArray("{\"theirs\": true}"));
        // What stood there is kept under a name of its own.
        const QStringList aside = QDir(QString::fromStdString(dir.path()))
                                      .entryList({"mcp-bridge-run.json.unreadable-*"},
                                                 QDir::AllEntries | QDir::System | QDir::Hidden);
        EXPECT_EQ(aside.size(), 1);
    }
}

// The command host with a FIFO at the bridge's earlier-run record: the
// bridge's start and the commands that wait for the process manager after
// it all answer.
TEST(EarlierRun, AFifoAtTheBridgesRecordStopsNoCommand) {
    TempTree home;
    home.mkdir(".kestrum");
    ASSERT_EQ(::mkfifo(home.path(".kestrum/mcp-bridge-run.json").c_str(), 0600), 0);
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.path()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home.path(".local/share")));
    env.insert("KESTRUM_SECRET_STORE", "file");
    host.setProcessEnvironment(env);
    host.start(KESTRUM_CMD_PATH, {"--serve"});
    ASSERT_TRUE(host.waitForStarted());
    host.write("{\"id\":1,\"cmd\":\"start_mcp_bridge\",\"args\":{}}\n"
               "{\"id\":2,\"cmd\":\"list_agents\",\"args\":{}}\n");
    host.closeWriteChannel();
    const bool ended = host.waitForFinished(60000);
    if (!ended) {
        // Let a host stuck on the FIFO go before failing.
        const int fd = ::open(home.path(".kestrum/mcp-bridge-run.json").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        host.kill();
        host.waitForFinished();
    }
    ASSERT_TRUE(ended);
    const QByteArray out = host.readAllStandardOutput();
    EXPECT_TRUE(out.contains("{\"id\":1,\"ok\":[]}")) << out.toStdString();
    EXPECT_TRUE(out.contains("{\"id\":2,")) << out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(host.readAllStandardError()).contains("The record of an earlier run could not be read"));
}
