// read_file, write_file and list_directory over temporary folders.
#include "actions/actions.h"
#include "actions/skill_executor.h"
#include "support/coro_test.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// The context is default-constructed unless a test supplies one, such as a shorter write stall.
Result<json> act(const std::string &fn, const json &args, ActionContext context = {}) {
    return run_task(skill_executor::execute_local_command(fn, args, std::move(context)));
}

}  // namespace

// Every file type read_file meets is checked: empty, multibyte, hidden, symlink, invalid UTF-8,
// directory, missing and FIFO.
TEST(ReadFile, Table) {
    TempTree t;
    t.write("empty", "");
    // Six bytes but three characters: the reported size counts bytes.
    t.write("six", "\xC3\xA9\xC3\xA9\xC3\xA9");  // three two-byte characters
    t.write("bad", "ok\xFFno");
    t.write("dir/inner", "x");
    t.write(".hidden", "dot");
    ::symlink(t.path("six").c_str(), t.path("link").c_str());
    ::mkfifo(t.path("fifo").c_str(), 0600);

    // content holds the expected text on success and the whole error message on failure; size is
    // only checked on success.
    struct C {
        std::string path;
        bool ok;
        const char *content;  // or the error text
        uint64_t size;
    } cases[] = {
        {t.path("empty"), true, "", 0},
        {t.path("six"), true, "\xC3\xA9\xC3\xA9\xC3\xA9", 6},
        {t.path(".hidden"), true, "dot", 3},
        {t.path("link"), true, "\xC3\xA9\xC3\xA9\xC3\xA9", 6},
        {t.path("bad"), false, "Failed to read file: stream did not contain valid UTF-8", 0},
        {t.path("dir"), false, "Failed to read file: Is a directory (os error 21)", 0},
        {t.path("missing"), false, "Failed to read file: No such file or directory (os error 2)", 0},
        // A FIFO is refused at once instead of waiting for a writer.
        {t.path("fifo"), false, "Failed to read file: Not a regular file", 0},
    };
    for (const auto &c : cases) {
        Result<json> r = act("read_file", json{{"path", c.path}});
        ASSERT_EQ(r.ok(), c.ok) << c.path << " " << r.error();
        if (!c.ok) {
            EXPECT_EQ(r.error(), c.content);
            continue;
        }
        // A success has exactly three keys, and path is echoed as given, so the link's own path
        // comes back, not its target's.
        EXPECT_EQ(r.value(), (json{{"content", c.content}, {"path", c.path}, {"size", c.size}}));
    }
}

// Files larger than the pieces they are read in: a character cut by a
// piece's end is read whole, and bad bytes anywhere are still refused.
TEST(ReadFile, CharactersAcrossThePiecesOfALargeFile) {
    // The piece size is 256 KiB; each case places a character or bad bytes on a piece boundary.
    TempTree t;
    const size_t piece = 256u << 10;
    // Valid characters of different lengths, and byte runs the reader must refuse.
    const std::string chars[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
    const std::string bad[] = {"\xFF", "\x80", "\xE4\xB8", "\xED\xA0\x80"};
    struct C {
        std::string name;
        std::string content;
        bool ok;
    };
    std::vector<C> cases;
    for (size_t back = 0; back < 4; ++back) {
        for (const std::string &c : chars) {
            // The character ends `back` bytes after the first piece, or
            // starts right at the second one.
            std::string text(piece * 2 + 100 - c.size() - back, 'a');
            // Inserted at piece - size + back. For the two-byte character with back = 1 it covers
            // bytes piece-1 and piece, so the first boundary splits it. With back equal to its
            // size it starts exactly at the second piece.
            text.insert(piece - c.size() + back, c);
            // The file also ends on a multibyte character, so the last, partial piece is checked
            // too.
            text.append("\xC3\xA9");
            cases.push_back({"good", text, true});
        }
        for (const std::string &b : bad) {
            // Three whole pieces, with the bad bytes starting back bytes before the second
            // boundary.
            std::string text(piece * 3, 'b');
            text.replace(piece * 2 - back, b.size(), b);
            cases.push_back({"bad", text, false});
        }
    }
    // Incomplete at the very end of a file of whole pieces.
    cases.push_back({"cut", std::string(piece * 2 - 1, 'c') + "\xC3", false});
    for (size_t i = 0; i < cases.size(); ++i) {
        // The index keeps each file name unique.
        const std::string name = cases[i].name + std::to_string(i);
        t.write(name, QByteArray::fromStdString(cases[i].content));
        Result<json> r = act("read_file", json{{"path", t.path(name)}});
        ASSERT_EQ(r.ok(), cases[i].ok) << name << " " << r.error();
        if (!r.ok()) {
            EXPECT_EQ(r.error(), "Failed to read file: stream did not contain valid UTF-8") << name;
            continue;
        }
        // EXPECT_TRUE instead of EXPECT_EQ, so a failure prints only the name, not half a megabyte
        // of text.
        EXPECT_TRUE(r.value()["content"] == cases[i].content) << name;
        EXPECT_EQ(r.value()["size"], cases[i].content.size()) << name;
    }
}

TEST(ReadFile, RefusesFilesAboveTheCap) {
    TempTree t;
    const std::string p = t.path("huge");
    QFile f(QString::fromStdString(p));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte over the cap; only the start of the message is checked.
    ASSERT_TRUE(f.resize(qint64(skill_executor::READ_FILE_MAX_BYTES) + 1));  // sparse
    f.close();
    Result<json> r = act("read_file", json{{"path", p}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to read file: File is too large", 0), 0u) << r.error();
}

// A path of the wrong type, or arguments that are not an object, counts as missing. write_file
// checks path before content, and a null content counts as missing.
TEST(FileTools, MissingArguments) {
    struct C {
        const char *fn;
        const char *args;
        const char *error;
    } cases[] = {
        {"read_file", R"({})", "Missing 'path' argument"},
        {"read_file", R"({"path":5})", "Missing 'path' argument"},
        {"read_file", R"("just text")", "Missing 'path' argument"},
        {"write_file", R"({})", "Missing 'path' argument"},
        {"write_file", R"({"content":"x"})", "Missing 'path' argument"},
        {"write_file", R"({"path":"/tmp/x","content":5})", "Missing 'content' argument"},
        {"write_file", R"({"path":"/tmp/x","content":null})", "Missing 'content' argument"},
        {"list_directory", R"({"path":[]})", "Missing 'path' argument"},
    };
    for (const auto &c : cases) EXPECT_EQ(act(c.fn, json::parse(c.args)).error(), c.error) << c.fn << c.args;
}

// bytesWritten counts bytes: "h\xC3\xA9llo" gives 1 + 2 + 3 = 6. Writing "" over the longer file
// must leave it empty. t.path("") names the tree folder itself.
TEST(WriteFile, Table) {
    TempTree t;
    t.write("existing", "old longer content");
    struct C {
        std::string path;
        std::string content;
        bool ok;
        const char *error;
    } cases[] = {
        {t.path("new"), "h\xC3\xA9llo", true, ""},
        {t.path("existing"), "", true, ""},
        {t.path("no/such/folder/file"), "x", false, "Failed to write file: No such file or directory (os error 2)"},
        {t.path(""), "x", false, "Failed to write file: Is a directory (os error 21)"},
    };
    for (const auto &c : cases) {
        Result<json> r = act("write_file", json{{"path", c.path}, {"content", c.content}});
        ASSERT_EQ(r.ok(), c.ok) << c.path << " " << r.error();
        if (!c.ok) {
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        EXPECT_EQ(r.value(), (json{{"bytesWritten", c.content.size()}, {"path", c.path}}));
        EXPECT_EQ(TempTree::read(c.path).toStdString(), c.content);
    }
    // A failed write must not create the missing parent folders.
    EXPECT_FALSE(QDir(QString::fromStdString(t.path("no"))).exists());
}

// Unlike project_path in run_claude_code, write_file takes "~" literally, so a relative "~/note"
// lands in a folder named "~" under the current folder.
TEST(WriteFile, TildeIsAPlainFolderName) {
    TempTree t;
    const QString old = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(t.path()));
    t.mkdir("~");
    Result<json> r = act("write_file", json{{"path", "~/note"}, {"content", "x"}});
    // The current folder is restored before any ASSERT, because a failing ASSERT returns from the
    // test and would leave it changed for later tests.
    QDir::setCurrent(old);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(TempTree::read(t.path("~/note")), "x");
}

// With no reader, opening the FIFO for writing would wait forever. The action must fail instead;
// only the message prefix is fixed.
TEST(WriteFile, FifoWithoutReaderFailsInsteadOfHanging) {
    TempTree t;
    ::mkfifo(t.path("fifo").c_str(), 0600);
    Result<json> r = act("write_file", json{{"path", t.path("fifo")}, {"content", "x"}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to write file: ", 0), 0u);
}

// A pipe whose reader holds it open: one that reads gets everything, one
// that stops reading ends the write after the stall limit.
TEST(WriteFile, FifoReaderThatStopsReadingEndsTheWrite) {
    // A 300 ms stall limit keeps the failing case short.
    ActionContext quick;
    quick.files.write_stall = std::chrono::milliseconds(300);
    // A megabyte cannot fit in the pipe, so the write must wait on the reader.
    const std::string content(1 << 20, 'a');  // far more than a pipe holds
    for (const bool reads : {true, false}) {
        TempTree t;
        const std::string fifo = t.path("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Non-blocking, so opening the read end does not wait for a writer, and the writer's open
        // then finds a reader.
        const int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(rfd, 0);
        std::atomic<bool> stop{false};
        std::size_t got = 0;
        // When reads is false the loop never runs and the open descriptor just sits there. A read
        // of 0 before any data only means no writer yet, so the loop sleeps and retries. A read of
        // 0 after data means the writer closed, which ends the loop.
        std::thread reader([&]() {
            char buf[65536];
            while (reads && !stop) {
                const ssize_t n = ::read(rfd, buf, sizeof buf);
                if (n > 0) got += std::size_t(n);
                else if (n == 0 && got > 0) break;
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto started = std::chrono::steady_clock::now();
        Result<json> r = act("write_file", json{{"path", fifo}, {"content", content}}, quick);
        const auto took = std::chrono::steady_clock::now() - started;
        // Set only after the write returns, so a reading thread keeps draining until the action is
        // done; the thread is joined before its descriptor is closed.
        stop = true;
        reader.join();
        ::close(rfd);
        if (reads) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value()["bytesWritten"], content.size());
        } else {
            ASSERT_FALSE(r.ok());
            // The message gives the stall limit in milliseconds, and the whole run must stay well
            // under five seconds.
            EXPECT_EQ(r.error(), "Failed to write file: the reader took nothing for 300 ms");
            EXPECT_LT(took, std::chrono::seconds(5));
        }
    }
}

// A reader that takes one piece and goes: the write fails with the system's
// text instead of the signal ending the program.
TEST(WriteFile, FifoReaderThatLeavesFailsTheWrite) {
    TempTree t;
    const std::string fifo = t.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rfd, 0);
    // The thread waits up to ten seconds for data, takes 16 bytes and closes the only read end, so
    // the writer's next write finds no reader.
    std::thread reader([rfd]() {
        struct pollfd p {rfd, POLLIN, 0};
        ::poll(&p, 1, 10'000);
        char buf[16];
        (void)!::read(rfd, buf, sizeof buf);
        ::close(rfd);
    });
    Result<json> r = act("write_file", json{{"path", fifo}, {"content", std::string(1 << 20, 'a')}});
    reader.join();
    ASSERT_FALSE(r.ok());
    // The system's error text and errno are reported, and the test process survives to check them.
    EXPECT_EQ(r.error(), "Failed to write file: Broken pipe (os error 32)");
}

TEST(ListDirectory, EntriesWithSizesLinksAndDotFiles) {
    TempTree t;
    t.write("a.txt", "12345");
    t.write(".dot", "");
    t.mkdir("sub");
    t.write("sub/inner", "x");
    ::symlink(t.path("sub").c_str(), t.path("dirlink").c_str());
    t.write(std::string("bad\xFFname"), "y");

    // Five entries: a.txt, .dot, sub, dirlink and the bad name. sub/inner is not listed, because
    // the listing is not recursive.
    Result<json> r = act("list_directory", json{{"path", t.path()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["path"], t.path());
    EXPECT_EQ(r.value()["count"], 5);
    // Entries are keyed by name, so the test does not depend on their order.
    std::map<std::string, json> by_name;
    for (const auto &e : r.value()["entries"]) {
        EXPECT_EQ(e.size(), 3u);
        by_name[e["name"]] = e;
    }
    EXPECT_EQ(by_name["a.txt"], (json{{"isDir", false}, {"name", "a.txt"}, {"size", 5}}));
    EXPECT_EQ(by_name[".dot"]["size"], 0);
    EXPECT_EQ(by_name["sub"]["isDir"], true);
    // A link to a folder is not a folder inside a listing; its size is the
    // link's own.
    EXPECT_EQ(by_name["dirlink"]["isDir"], false);
    // A symlink's own size is the length of the path it stores, here the text of t.path("sub").
    EXPECT_EQ(by_name["dirlink"]["size"], t.path("sub").size());
    // The invalid byte in the name becomes the three-byte replacement character.
    EXPECT_TRUE(by_name.count("bad\xEF\xBF\xBDname"));
    EXPECT_FALSE(by_name.count("."));
    EXPECT_FALSE(by_name.count(".."));

    // Listing through the link shows the target's entries.
    r = act("list_directory", json{{"path", t.path("dirlink")}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()["count"], 1);
    EXPECT_EQ(r.value()["entries"][0]["name"], "inner");
}

// An empty folder still gives all three keys. A regular file and a missing path both give the same
// "Not a directory" text, with no system error.
TEST(ListDirectory, EmptyAndNotADirectory) {
    TempTree t;
    t.mkdir("empty");
    t.write("file", "x");
    Result<json> r = act("list_directory", json{{"path", t.path("empty")}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (json{{"count", 0}, {"entries", json::array()}, {"path", t.path("empty")}}));
    for (const std::string &p : {t.path("file"), t.path("missing")})
        EXPECT_EQ(act("list_directory", json{{"path", p}}).error(), "Not a directory: " + p);
}

// A folder that may be read but not searched: its entries are listed by
// name (folders told by the folder itself, sizes unknown), not dropped.
// Run through kestrum-cmd as another user when this is root.
TEST(ListDirectory, FolderReadableButNotSearchable) {
    // Mode 0744 lets users other than the owner read the names in "shut" but not look up its
    // entries. As root, setpriv drops to uid and gid 65534 with no groups, since root would bypass
    // the check; the tree root is opened to 0755 so that user can reach "shut".
    TempTree t;
    t.write("shut/file", "12345");
    t.mkdir("shut/sub");
    ::chmod(t.path().c_str(), 0755);
    ::chmod(t.path("shut").c_str(), 0744);
    QStringList command;
    if (::geteuid() == 0) command << "--reuid=65534" << "--regid=65534" << "--clear-groups";
    command << KESTRUM_CMD_PATH << "action" << "list_directory"
            << QString::fromStdString(json{{"path", t.path("shut")}}.dump());
    QProcess p;
    // When not root, takeFirst removes the program path, so the rest of the list are its
    // arguments.
    p.start(::geteuid() == 0 ? QString("setpriv") : command.takeFirst(), command);
    ASSERT_TRUE(p.waitForFinished(20000));
    ::chmod(t.path("shut").c_str(), 0700);
    // Parsing without exceptions turns unreadable output into a non-object, so the next check
    // fails and shows stderr.
    const json payload = json::parse(p.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
    ASSERT_TRUE(payload.is_object()) << p.readAllStandardError().toStdString();
    ASSERT_EQ(payload["success"], true) << payload.dump();
    std::map<std::string, std::pair<bool, uint64_t>> seen;
    for (const json &e : payload["data"]["entries"]) seen[e["name"]] = {e["isDir"], e["size"]};
    // Sizes cannot be read, so they come back as 0, while sub is still known as a folder.
    const std::map<std::string, std::pair<bool, uint64_t>> want = {{"file", {false, 0}}, {"sub", {true, 0}}};
    EXPECT_EQ(seen, want) << payload.dump();
    EXPECT_EQ(payload["data"]["count"], 2);
}

TEST(ListDirectory, UnreadableFolder) {
    // The check needs a user that permission bits can stop.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempTree t;
    t.mkdir("locked");
    ::chmod(t.path("locked").c_str(), 0);
    Result<json> r = act("list_directory", json{{"path", t.path("locked")}});
    ::chmod(t.path("locked").c_str(), 0700);
    EXPECT_EQ(r.error(), "Failed to read directory: Permission denied (os error 13)");
}
