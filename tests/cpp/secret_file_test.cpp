// The owner-only secret file against what else may stand at its path (a
// FIFO, links, a huge file) and against two processes writing it at once.
#include "core/json.h"
#include "desktop/secret_store.h"
#include "support/coro_test.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Result of one lstat call; the defaults (not there, mode 0, size 0) are what a failed lstat
// returns, so a missing path compares equal to any other missing path.
struct Stat {
    bool exists = false;
    mode_t mode = 0;
    off_t size = 0;
};

// Uses lstat rather than stat, so a link is reported as the link itself (type S_IFLNK, size of its
// target path) and is never followed.
Stat lstat_of(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true, st.st_mode, st.st_size};
}

// An unreadable or missing file reads as an empty array, the same as an empty file.
QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs `op` on a thread of its own; true when it answered within a second.
// A call stuck on a FIFO is let go by opening the FIFO's other end.
template <typename F>
bool answers_within_a_second(const QString &path, F op) {
    // The packaged task lets the future report readiness even though `op` returns nothing; the
    // thread owns the task once it is moved in.
    std::packaged_task<void()> task(op);
    auto answered = task.get_future();
    std::thread t(std::move(task));
    const bool in_time = answered.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!in_time) {
        // Opening a FIFO for writing with O_NONBLOCK succeeds only when a reader is waiting, which
        // releases a reader stuck in open; with no reader it fails, fd is negative and there is
        // nothing to close.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    // join is reached in both outcomes, so the lambda's captured references stay valid until `op`
    // has finished.
    t.join();
    return in_time;
}

}  // namespace

// Whatever stands at the path instead of the user's own regular file: the
// call answers at once, writes nothing through it, and sets it aside.
TEST(SecretFile, WhatIsNotAPlainFileAtThePathIsSetAsideNeverFollowedOrWaitedOn) {
    // FifoAsLock and FolderAsLock put the obstacle at file + ".lock" and leave a valid secrets
    // file in place; every other kind puts it at the file path itself.
    enum Kind { Fifo, Link, DanglingLink, Oversized, FifoAsLock, Folder, FolderAsLock };
    const struct {
        const char *what;
        Kind kind;
    } cases[] = {{"a FIFO", Fifo}, {"a link to another file", Link}, {"a dangling link", DanglingLink},
                 {"a file past the size bound", Oversized}, {"a FIFO in place of the lock", FifoAsLock},
                 {"a folder", Folder}, {"a folder in place of the lock", FolderAsLock}};
    for (const auto &c : cases) {
        // Each of the seven kinds is run once by write and once by read, 14 runs, each in a fresh
        // temporary directory.
        for (const bool by_write : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (by_write ? ", written" : ", read"));
            QTemporaryDir dir;
            const QString data = dir.path() + "/data";
            QDir().mkpath(data);
            const QString file = data + "/secrets.json";
            const QString target = dir.path() + "/elsewhere.txt";
            const QByteArray theirs = "the user's own text\n";
            switch (c.kind) {
            case Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0); break;
            case Link: {
                QFile t(target);
                ASSERT_TRUE(t.open(QIODevice::WriteOnly));
                t.write(theirs);
                t.close();
                // Mode 0644 is set so the check on the target afterwards can tell that nothing
                // changed its permissions to owner-only.
                QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther);
                ASSERT_TRUE(QFile::link(target, file));
                break;
            }
            // The target is never created, so any write that followed the link would make it
            // appear; the check after the call looks for exactly that.
            case DanglingLink: ASSERT_TRUE(QFile::link(target, file)); break;
            // The folder holds an entry of its own, so it is not an empty directory.
            case Folder: ASSERT_TRUE(QDir().mkpath(file + "/inside")); break;
            case FolderAsLock:
                ASSERT_TRUE(QDir().mkpath(file + ".lock/inside"));
                // The valid file is written under another name and renamed in, so seeding never
                // meets the obstacle already standing at file + ".lock".
                ASSERT_TRUE(secret_file::write(file + ".seed", "x", std::string("y")));
                ASSERT_TRUE(QFile::rename(file + ".seed", file));
                break;
            case FifoAsLock:
                ASSERT_EQ(::mkfifo(QFile::encodeName(file + ".lock").constData(), 0600), 0);
                ASSERT_TRUE(secret_file::write(file + ".seed", "x", std::string("y")));
                ASSERT_TRUE(QFile::rename(file + ".seed", file));
                break;
            case Oversized: {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("{\"k\": \"");
                // The file is MAX_BYTES 'x' characters plus the 7-byte opening and the 2-byte
                // closing, MAX_BYTES + 9 bytes in all, valid JSON yet past the bound.
                f.write(QByteArray(qsizetype(secret_file::MAX_BYTES), 'x'));
                f.write("\"}");
                f.close();
                QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                break;
            }
            }
            // Taken before the call so that the set-aside entry can be compared with what stood
            // there: same file type and same size.
            const Stat before = lstat_of((c.kind == FifoAsLock || c.kind == FolderAsLock) ? file + ".lock" : file);

            bool ok = false;
            // Starts non-empty, so the later EXPECT_FALSE(got) passes only when a read succeeded
            // and stored an empty answer into it.
            std::optional<std::string> got = std::string("unset");
            // The path a blocked open would hang on, which is the one answers_within_a_second
            // opens from the other end.
            const QString waited_on = (c.kind == FifoAsLock || c.kind == FolderAsLock) ? file + ".lock" : file;
            ASSERT_TRUE(answers_within_a_second(waited_on, [&] {
                if (by_write) {
                    ok = secret_file::write(file, "user:1/authToken", std::string("tok-1")).ok();
                } else {
                    auto r = secret_file::read(file, "user:1/authToken");
                    ok = r.ok();
                    if (ok) got = *r;
                }
            }));
            // Expected true in both directions: an obstacle at the path is no error, a write still
            // succeeds and a read answers "no value".
            EXPECT_TRUE(ok);
            if (!by_write) {
                EXPECT_FALSE(got);
            }

            // Nothing went through a link.
            if (c.kind == Link) {
                EXPECT_EQ(contents(target), theirs);
                EXPECT_EQ(lstat_of(target).mode & 0777, 0644);
            }
            if (c.kind == DanglingLink) {
                EXPECT_FALSE(lstat_of(target).exists);
            }

            // The thing at the path moved aside as it was.
            const QStringList aside = QDir(data).entryList(
                {(c.kind == FifoAsLock || c.kind == FolderAsLock) ? "secrets.json.lock.unreadable-*" : "secrets.json.unreadable-*"},
                QDir::AllEntries | QDir::System | QDir::Hidden);
            // Exactly one entry: the obstacle was moved once, neither deleted nor copied twice.
            ASSERT_EQ(aside.size(), 1);
            const Stat kept = lstat_of(data + "/" + aside[0]);
            // Comparing type and size shows it was moved as it was; for Oversized the size stays
            // MAX_BYTES + 9, for a link it is the length of the target path.
            EXPECT_EQ(kept.mode & S_IFMT, before.mode & S_IFMT);
            EXPECT_EQ(kept.size, before.size);

            // In the lock cases a regular lock file now stands at file + ".lock" and the seeded
            // "x" = "y" entry is still read.
            if ((c.kind == FifoAsLock || c.kind == FolderAsLock)) {
                // The file itself was fine and is kept.
                EXPECT_EQ(secret_file::read(file, "x").value().value_or(""), "y");
                EXPECT_TRUE(S_ISREG(lstat_of(file + ".lock").mode));
            } else if (by_write) {
                const Stat now = lstat_of(file);
                EXPECT_TRUE(S_ISREG(now.mode));
                EXPECT_EQ(now.mode & 0777, 0600);
                EXPECT_EQ(secret_file::read(file, "user:1/authToken").value().value_or(""), "tok-1");
            } else {
                // A read creates nothing in place of what it moved aside.
                EXPECT_FALSE(lstat_of(file).exists);
            }
        }
    }
}

// Two command hosts write 200 names each into the same file at the same
// time: every name answered as stored is kept.
TEST(SecretFile, TwoProcessesWritingAtOnceLoseNoName) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    // Makes both hosts use the file store, so both write the same secrets.json.
    env.insert("KESTRUM_SECRET_STORE", "file");
    constexpr int kNames = 200;
    QProcess hosts[2];
    for (int h = 0; h < 2; ++h) {
        hosts[h].setProcessEnvironment(env);
        hosts[h].start(KESTRUM_CMD_PATH, {"--serve"});
        ASSERT_TRUE(hosts[h].waitForStarted());
    }
    // All requests go out before any answer is read, from both at once.
    for (int i = 0; i < kNames; ++i) {
        for (int h = 0; h < 2; ++h) {
            // Names such as "p0/n0" and "p1/n0" are distinct across hosts, 400 names in all,
            // though both hosts reuse the ids 0 to 199.
            const std::string name = "p" + std::to_string(h) + "/n" + std::to_string(i);
            const json req{{"id", i}, {"cmd", "secret_write"}, {"args", {{"name", name}, {"value", "v-" + name}}}};
            hosts[h].write(QByteArray::fromStdString(req.dump() + "\n"));
        }
    }
    int ok[2] = {0, 0};
    QByteArray out[2];
    ASSERT_TRUE(spin_until(
        [&] {
            for (int h = 0; h < 2; ++h) {
                out[h] += hosts[h].readAllStandardOutput();
                int nl;
                while ((nl = out[h].indexOf('\n')) >= 0) {
                    // Parsing without exceptions turns a partial or foreign line into a discarded
                    // value, which fails is_object and is skipped.
                    const json v = json::parse(out[h].left(nl).toStdString(), nullptr, false);
                    out[h].remove(0, nl + 1);
                    // Only lines with an id and no "channel" count as answers; each answer must
                    // carry "ok".
                    if (v.is_object() && v.contains("id") && !v.contains("channel")) {
                        EXPECT_TRUE(v.contains("ok")) << v.dump();
                        ++ok[h];
                    }
                }
            }
            // Done only when each host has answered all 200 requests; spin_until gives up after
            // 120 seconds.
            return ok[0] == kNames && ok[1] == kNames;
        },
        std::chrono::seconds(120)));
    for (auto &p : hosts) {
        p.closeWriteChannel();
        // Stdin is closed first; a host not finished within 10 seconds is killed.
        if (!p.waitForFinished(10000)) p.kill();
    }
    // The path is XDG_DATA_HOME plus "kestrum-desktop/secrets.json", as set in the environment
    // above.
    const QString file = home.path() + "/data/kestrum-desktop/secrets.json";
    auto all = secret_file::entries(file);
    ASSERT_TRUE(all) << all.error();
    // Exactly 400 entries, and below each has its own value, so a write lost between the two
    // processes shows up as a missing name.
    EXPECT_EQ(all->size(), std::size_t(2 * kNames));
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < kNames; ++i) {
            const std::string name = "p" + std::to_string(h) + "/n" + std::to_string(i);
            auto it = all->find(name);
            ASSERT_NE(it, all->end()) << name;
            EXPECT_EQ(it->second.value.value_or(""), "v-" + name);
        }
}

// A write whose result would pass the file's bound is refused, clearly, and
// the file stays as it was: the secrets it held are still read.
TEST(SecretFile, AWritePastTheBoundIsRefusedAndTheFileKept) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/data/secrets.json";
    // The false flag keeps this store on the file alone.
    SecretStore store({QStringLiteral("ORLIX Desktop Test"), file, false, {}});
    ASSERT_TRUE(run_task(store.write("user:1/authToken", "tok-1")).ok());
    ASSERT_TRUE(run_task(store.write("device/secretKey", "key-1")).ok());
    const QByteArray before = contents(file);

    // 5 << 20 is 5,242,880 bytes of 'x', far past the file's bound.
    const auto refused = run_task(store.write("user:1/apiKey", std::string(std::size_t(5) << 20, 'x')));
    ASSERT_FALSE(refused.ok());
    // The error must name the bound ("larger than") and must not echo any part of the refused
    // value.
    EXPECT_NE(refused.error().find("larger than"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("xxxx"), std::string::npos);
    // Byte for byte the same file: a refused write leaves nothing half-written.
    EXPECT_EQ(contents(file), before);

    EXPECT_EQ(run_task(store.read("user:1/authToken")).value().value_or(""), "tok-1");
    EXPECT_EQ(run_task(store.read("device/secretKey")).value().value_or(""), "key-1");
    EXPECT_FALSE(run_task(store.read("user:1/apiKey")).value());
    // The file was never judged unreadable, so nothing was set aside.
    EXPECT_TRUE(QDir(dir.path() + "/data").entryList({"secrets.json.unreadable-*"}, QDir::AllEntries).isEmpty());
}
