// The app's own files, made and read one way: whatever stands at a private
// file's place (a FIFO, a link to one, a link to someone's file, a folder)
// is answered at once, never written through, and set aside; a config the
// user keeps as a link is followed to the user's own regular file only; a
// bound refuses and leaves the file as it was; a private folder is never a
// link and always 0700.
#include "core/private_files.h"
#include "runtimes/agent_files.h"
#include "support/answers_in_time.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using private_files::Links;

const private_files::Role kRole{"[Test]", "test file"};

QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t lmode(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QStringList set_aside(const QString &dir, const QString &name) {
    return QDir(dir).entryList({name + ".unreadable-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

enum Kind { Fifo, LinkToFifo, LinkToTheirs, Folder, Dangling };
const char *kind_name(Kind k) {
    switch (k) {
    case Fifo: return "a FIFO";
    case LinkToFifo: return "a link to a FIFO";
    case LinkToTheirs: return "a link to a regular file";
    case Folder: return "a folder";
    case Dangling: return "a link to nothing";
    }
    return "";
}

// A folder with `kind` standing at dir/file.json, a FIFO at dir/fifo and a
// regular file at dir/theirs.json.
struct Place {
    QTemporaryDir tmp;
    QString dir = tmp.path();
    QString file = dir + "/file.json";
    QString fifo = dir + "/fifo";
    QString theirs = dir + "/theirs.json";
    explicit Place(Kind kind) {
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile t(theirs);
        EXPECT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("theirs");
        t.close();
        switch (kind) {
        case Fifo: EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0); break;
        case LinkToFifo: EXPECT_TRUE(QFile::link(fifo, file)); break;
        case LinkToTheirs: EXPECT_TRUE(QFile::link(theirs, file)); break;
        case Folder: EXPECT_TRUE(QDir().mkpath(file + "/inside")); break;
        case Dangling: EXPECT_TRUE(QFile::link(dir + "/nothing", file)); break;
        }
    }
};

}  // namespace

TEST(PrivateFiles, WhatIsNotThisUsersRegularFileIsAnsweredAtOnceAndSetAsideNeverWrittenThrough) {
    for (Kind kind : {Fifo, LinkToFifo, LinkToTheirs, Folder, Dangling}) {
        for (bool by_write : {false, true}) {
            SCOPED_TRACE(std::string(kind_name(kind)) + (by_write ? ", written" : ", read"));
            Place p(kind);
            const QString waited_on = kind == LinkToFifo ? p.fifo : p.file;
            bool ok = false;
            std::optional<std::string> got = std::string("unset");
            EXPECT_TRUE(answers_within_a_second(waited_on, [&] {
                if (by_write) {
                    ok = private_files::write_file(p.file, "new", 100, kRole).ok();
                } else {
                    auto r = private_files::read_file(p.file, 100, kRole);
                    ok = r.ok();
                    if (ok) got = *r;
                }
            }));
            EXPECT_TRUE(ok);
            if (!by_write) EXPECT_FALSE(got);
            EXPECT_EQ(contents(p.theirs), "theirs");
            EXPECT_FALSE(QFile::exists(p.dir + "/nothing"));
            EXPECT_EQ(set_aside(p.dir, "file.json").size(), 1);
            if (by_write) {
                EXPECT_TRUE(S_ISREG(lmode(p.file)));
                EXPECT_EQ(lmode(p.file) & 0777, 0600u);
                EXPECT_EQ(contents(p.file), "new");
            } else {
                EXPECT_EQ(lmode(p.file), 0u);
            }
        }
    }
}

// A configuration the user keeps as a link: followed to the user's own
// regular file (the link stays); a link to anything else is refused at
// once and nothing is set aside or written.
TEST(PrivateFiles, AConfigKeptAsALinkIsFollowedOnlyToARegularFile) {
    for (Kind kind : {LinkToTheirs, LinkToFifo, Dangling, Fifo, Folder}) {
        SCOPED_TRACE(kind_name(kind));
        Place p(kind);
        const QString waited_on = kind == LinkToFifo ? p.fifo : p.file;
        Result<std::optional<std::string>> read = Failure{"unset"};
        Result<void> written = Failure{"unset"};
        EXPECT_TRUE(answers_within_a_second(waited_on, [&] {
            read = private_files::read_file(p.file, 100, kRole, Links::follow);
            written = private_files::write_file(p.file, "new", 100, kRole, Links::follow);
        }));
        switch (kind) {
        case LinkToTheirs:
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_EQ(read->value_or(""), "theirs");
            ASSERT_TRUE(written.ok()) << written.error();
            EXPECT_TRUE(S_ISLNK(lmode(p.file)));
            EXPECT_EQ(contents(p.theirs), "new");
            EXPECT_TRUE(set_aside(p.dir, "file.json").isEmpty());
            break;
        case LinkToFifo:
        case Dangling:
            EXPECT_FALSE(read.ok());
            EXPECT_FALSE(written.ok());
            EXPECT_TRUE(S_ISLNK(lmode(p.file)));
            EXPECT_TRUE(S_ISFIFO(lmode(p.fifo)));
            EXPECT_TRUE(set_aside(p.dir, "file.json").isEmpty());
            break;
        default:
            // Not a link: like any private file.
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_FALSE(*read);
            ASSERT_TRUE(written.ok()) << written.error();
            EXPECT_EQ(contents(p.file), "new");
            EXPECT_EQ(set_aside(p.dir, "file.json").size(), 1);
        }
    }
}

TEST(PrivateFiles, ABoundRefusesAndLeavesTheFileAsItWas) {
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/f.json";
    ASSERT_TRUE(private_files::write_file(file, "kept", 8, kRole).ok());
    const Result<void> refused = private_files::write_file(file, "123456789", 8, kRole);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "it would be larger than 8 bytes; it was left as it was");
    EXPECT_EQ(contents(file), "kept");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
    // Read with a smaller bound: set aside, never taken for its first bytes.
    LogCapture log;
    EXPECT_FALSE(private_files::read_file(file, 3, kRole).value());
    EXPECT_TRUE(log.contains("[Test] The test file could not be read (it is larger than 3 bytes); kept it as "));
    EXPECT_EQ(set_aside(tmp.path(), "f.json").size(), 1);
}

TEST(PrivateFiles, APrivateFolderIsNeverALinkAndAlways0700) {
    QTemporaryDir tmp;
    const QString made = tmp.path() + "/a/b/c";
    ASSERT_TRUE(private_files::make_folder(made).ok());
    for (const QString &d : {tmp.path() + "/a", tmp.path() + "/a/b", made}) EXPECT_EQ(lmode(d) & 07777, 0700u);
    // An existing folder open to others is closed.
    ::chmod(QFile::encodeName(made).constData(), 0777);
    ASSERT_TRUE(private_files::make_folder(made).ok());
    EXPECT_EQ(lmode(made) & 07777, 0700u);
    // A link, even to a folder of this user's, is refused and left alone.
    ASSERT_TRUE(QFile::link(made, tmp.path() + "/link"));
    ::chmod(QFile::encodeName(made).constData(), 0755);
    const Result<void> link = private_files::make_folder(tmp.path() + "/link");
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error(), "cannot make " + (tmp.path() + "/link").toStdString() + " private: it is a link");
    EXPECT_EQ(lmode(made) & 07777, 0755u);
    // A file where the folder should be.
    QFile f(tmp.path() + "/file");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(private_files::make_folder(tmp.path() + "/file").error(),
              "cannot make " + (tmp.path() + "/file").toStdString() + " private: it is not a folder");
    // Folders above may be links.
    EXPECT_TRUE(private_files::make_folder(tmp.path() + "/link/d").ok());
}

// The runtimes' files the app writes and reads back (openclaw.json,
// auth-profiles.json, llm-config.json) go the same way.
TEST(PrivateFiles, TheRuntimesFilesAreReadWithoutBlockingAndWrittenWhole) {
    for (Kind kind : {Fifo, LinkToFifo, LinkToTheirs, Folder}) {
        SCOPED_TRACE(kind_name(kind));
        Place p(kind);
        const QString waited_on = kind == LinkToFifo ? p.fifo : p.file;
        Result<std::optional<std::string>> read = Failure{"unset"};
        EXPECT_TRUE(answers_within_a_second(waited_on, [&] { read = read_agent_file(p.file); }));
        if (kind == LinkToTheirs) EXPECT_EQ(read.value().value_or(""), "theirs");
        else if (kind == LinkToFifo) EXPECT_FALSE(read.ok());
        else EXPECT_FALSE(read.value());
        const Result<void> written = write_file_atomic(p.file, "{}", true);
        EXPECT_EQ(written.ok(), kind != LinkToFifo);
        EXPECT_TRUE(S_ISFIFO(lmode(p.fifo)));
        if (kind == LinkToTheirs) EXPECT_EQ(contents(p.theirs), "{}");
        EXPECT_EQ(lmode(p.dir) & 07777, 0700u);
    }
    QTemporaryDir tmp;
    const Result<void> big = write_file_atomic(tmp.path() + "/big.json", std::string((16 << 20) + 1, ' '), false);
    ASSERT_FALSE(big.ok());
    EXPECT_FALSE(QFile::exists(tmp.path() + "/big.json"));
}
