// The desktop HTTP services against loopback servers that record raw
// requests: http_fetch, download_file, fetch_image_bytes, save_url_to_file.
#include "core/app_state.h"
#include "desktop/file_dialogs.h"
#include "core/limits.h"
#include "desktop/save_bytes.h"
#include "support/bulk_server.h"
#include "support/command_call.h"
#include "support/http_fixture.h"
#include "support/peak_memory.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QUrl>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include <climits>

#include <unistd.h>

namespace {

// Arguments for http_fetch with only a URL and a method; token and body are absent.
json fetch_args(const QString &url, const char *method) {
    return json{{"url", url.toStdString()}, {"method", method}};
}

// A save dialog that answers from a script and counts its openings.
class ScriptedDialogs : public FileDialogs {
public:
    // nullopt means the user cancelled the save dialog.
    std::optional<QString> save_answer;
    QStringList pick_answer;
    // Runs inside pick_files before it answers, so a case can act while the dialog is open.
    std::function<void()> on_pick;
    // Counts openings of either dialog; cases that must refuse before asking the user expect it to
    // stay 0.
    int opened = 0;
    QString last_default, last_filter;
    QStringList last_extensions;

    // Records what was asked and answers pick_answer without showing anything.
    QCoro::Task<QStringList> pick_files(QString filter_name, QStringList extensions) override {
        ++opened;
        last_filter = filter_name;
        last_extensions = extensions;
        if (on_pick) on_pick();
        co_return pick_answer;
    }
    QCoro::Task<std::optional<QString>> save_path(QString default_name, QString filter_name,
                                                 QStringList extensions) override {
        ++opened;
        last_default = default_name;
        last_filter = filter_name;
        last_extensions = extensions;
        co_return save_answer;
    }
};

class DesktopHttp : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home.path(".config").c_str(), 1);
        // HOME and XDG_CONFIG_HOME point into the temporary tree, so Downloads and user-dirs.dirs
        // are resolved there and no real user folder is touched.
        home.mkdir("Downloads");
        // Images are fetched natively only from the connected service.
        connect_service(server.url().toStdString());
    }
    // Clears the connection made in SetUp, so the shared command_state starts the next case
    // unconnected.
    void TearDown() override { command_state().actions.server_info->set(std::nullopt); }
    // A connected service at the given base address; image fetches are checked against its origin.
    static void connect_service(std::string base) {
        command_state().actions.server_info->set(ServerInfo{std::move(base), std::nullopt});
    }
    std::string downloads(const std::string &name) const { return home.path("Downloads/" + name); }
    // A state whose downloads (and images) may take `download` (`image`),
    // connected to the same service as command_state().
    AppState &state_with_net(std::chrono::milliseconds download,
                             std::chrono::milliseconds image = NetLimits{}.image) {
        // Limits starts from defaults; only the two network limits change.
        Limits limits;
        limits.net.download = download;
        limits.net.image = image;
        AppState &state = state_with_limits(limits);
        // A new state has its own connection, so the one of command_state() is copied in; without
        // it every image fetch would be refused.
        state.actions.server_info->set(command_state().actions.server_info->get());
        return state;
    }
    TempTree home;
    HttpFixture server;
};

}  // namespace

TEST_F(DesktopHttp, FetchMethodsHeadersAndBodies) {
    // Every case gets the same 200 text answer, so only the recorded request differs.
    server.respond(CannedResponse{200, "OK", {{"Content-Type", "text/plain"}}, "answer", false, {}});
    struct C {
        json args;
        const char *method;
        bool has_auth;
        const char *auth;
        const char *body;
    } cases[] = {
        {fetch_args(server.url("/a"), "post"), "POST", false, "", ""},
        {fetch_args(server.url("/a"), "PATCH"), "GET", false, "", ""},
        {fetch_args(server.url("/a"), "HEAD"), "GET", false, "", ""},
        {fetch_args(server.url("/a"), ""), "GET", false, "", ""},
        {fetch_args(server.url("/a"), "Put"), "PUT", false, "", ""},
        {fetch_args(server.url("/a"), "delete"), "DELETE", false, "", ""},
        {json{{"url", server.url("/b?q=1").toStdString()}, {"method", "GET"}, {"authToken", ""}}, "GET", true,
         "Bearer ", ""},
        {json{{"url", server.url("/c").toStdString()}, {"method", "GET"}, {"authToken", "t0k"}, {"body", "{\"x\":1}"}},
         "GET", true, "Bearer t0k", "{\"x\":1}"},
        {json{{"url", server.url("/d").toStdString()}, {"method", "POST"}, {"authToken", nullptr}, {"body", nullptr}},
         "POST", false, "", ""},
    };
    // Each pass adds one request, so the last recorded one belongs to this call.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        CommandResult r = call_command("http_fetch", c.args);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(std::get<json>(r.value()), "answer");
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), i + 1);
        const RecordedRequest &req = reqs.back();
        // Method names match in any case; PATCH, HEAD and an empty method are sent as GET.
        EXPECT_EQ(req.method, c.method) << c.args.dump();
        // Content-Type application/json goes out on every request, GET included.
        EXPECT_EQ(req.header("content-type"), "application/json") << c.args.dump();
        // An empty authToken still sends the header, while a null one sends none.
        EXPECT_EQ(req.has_header("authorization"), c.has_auth) << c.args.dump();
        if (c.has_auth) {
            // Checked on the raw bytes, so the trailing space of "Bearer " with an empty token is
            // seen exactly.
            EXPECT_TRUE(req.raw.contains("Authorization: " + QByteArray(c.auth) + "\r\n")) << req.raw.constData();
        }
        // A body goes out even with GET, and a null body sends nothing.
        EXPECT_EQ(req.body, c.body) << c.args.dump();
    }
}

TEST_F(DesktopHttp, FetchAnswersErrorBodiesAndDecodesCharsets) {
    // A 500 is no error for http_fetch: its body comes back as the answer.
    server.respond(json_response(500, "Internal Server Error", R"({"error":"boom"})"));
    CommandResult r = call_command("http_fetch", fetch_args(server.url(), "GET"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<json>(r.value()), R"({"error":"boom"})");

    // The declared ISO-8859-1 charset is honoured, so the single byte E9 comes back as its
    // two-byte UTF-8 form.
    server.respond(CannedResponse{200, "OK", {{"Content-Type", "text/plain; charset=ISO-8859-1"}}, "caf\xE9", false, {}});
    r = call_command("http_fetch", fetch_args(server.url(), "GET"));
    EXPECT_EQ(std::get<json>(r.value()), "caf\xC3\xA9");

    // With no charset, a byte that is not valid UTF-8 becomes the replacement character instead of
    // failing the fetch.
    server.respond(CannedResponse{200, "OK", {}, "bad\xFF", false, {}});
    r = call_command("http_fetch", fetch_args(server.url(), "GET"));
    EXPECT_EQ(std::get<json>(r.value()), "bad\xEF\xBF\xBD");
}

TEST_F(DesktopHttp, OnlyHttpAndHttpsAddresses) {
    // A real local file, so a file URL that was followed would have something to read.
    const std::string secret = home.write("secret.txt", "do not read");
    const std::string file_url = "file://" + secret;
    const std::string refused = "Unsupported URL scheme \"file\" (only http and https are allowed)";
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->save_answer = QString::fromStdString(home.path("out"));
    set_file_dialogs(dialogs);
    struct C {
        const char *cmd;
        json args;
        std::string error;
    } cases[] = {
        {"http_fetch", json{{"url", file_url}, {"method", "GET"}}, refused},
        {"download_file", json{{"url", file_url}, {"fileName", "x"}}, "Download failed: " + refused},
        {"fetch_image_bytes", json{{"url", file_url}},
         "Fetch refused: images are fetched only from the service's own address"},
        {"save_url_to_file",
         json{{"url", file_url}, {"defaultFilename", "a"}, {"filterName", "n"}, {"filterExtensions", {"txt"}}},
         "fetch failed: " + refused},
        {"upload_local_file", json{{"path", secret}, {"serverUrl", "file:///tmp"}},
         "Upload request failed: " + refused},
        {"http_fetch", json{{"url", "ftp://127.0.0.1/x"}, {"method", "GET"}},
         "Unsupported URL scheme \"ftp\" (only http and https are allowed)"},
    };
    // Each command refuses with its own prefix before any request; fetch_image_bytes fails on its
    // origin check before the scheme is looked at.
    for (const auto &c : cases) EXPECT_EQ(call_command(c.cmd, c.args).error(), c.error) << c.cmd;
    // save_url_to_file refuses before the save dialog is opened.
    EXPECT_EQ(dialogs->opened, 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.path("out"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(downloads("x"))));
    // Resets the global dialogs so later cases see none.
    set_file_dialogs(nullptr);
}

// A download never replaces or hides a file: a taken name gets the next
// free "name (n).ext", leading dots are dropped, the answer is the path
// really written, and no byte of a file that was there changes.
TEST_F(DesktopHttp, DownloadNeverReplacesOrHides) {
    server.respond(CannedResponse{200, "OK", {}, "downloaded", false, {}});
    struct Case {
        const char *label;
        std::string folder;                                   // where the download goes
        std::vector<std::pair<std::string, QByteArray>> there;  // files there before, below folder
        std::string file_name;
        std::string saved_as;                                 // below folder; empty: a failure
        std::string error;
    };
    const std::string home_dir = home.path();
    const std::string dl = home.path("Downloads");
    const std::vector<Case> cases = {
        {"existing name", dl, {{"report final.txt", "the user's notes"}}, "report final.txt",
         "report final (1).txt", ""},
        {"second and third copies", dl,
         {{"report final.txt", "notes"}, {"report final (1).txt", "older copy"}}, "report final.txt",
         "report final (2).txt", ""},
        {"no extension", dl, {{"Makefile", "all:"}}, "Makefile", "Makefile (1)", ""},
        {"beside an executable", dl, {{"run.sh", "#!/bin/sh"}}, "run.sh", "run (1).sh", ""},
        {"shell start-up file", dl, {}, ".bashrc", "bashrc", ""},
        {"two leading dots", dl, {}, "..hidden", "hidden", ""},
        {"only dots", dl, {}, "...", "download", ""},
        {"home is the download folder", home_dir, {{".bashrc", "export PATH=$PATH:~/bin"}}, ".bashrc", "bashrc",
         ""},
        {"home folder, name taken", home_dir, {{"notes.md", "mine"}, {"bashrc", "mine too"}}, "../.bashrc",
         "bashrc (1)", ""},
        {"missing folder", home.path("gone"), {}, "a.txt", "",
         "Save failed: the Downloads folder " + home.path("gone") + " does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Downloads named the way xdg-user-dirs writes it.
        const std::string rel = c.folder == home_dir ? "" : c.folder.substr(home_dir.size() + 1) + "/";
        home.write(".config/user-dirs.dirs", QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/") + rel.c_str() + "\"\n");
        for (const auto &[name, bytes] : c.there) {
            // Files already there are made executable, so a copy of their mode onto the new file
            // would show.
            home.write(c.folder.substr(home_dir.size()) + "/" + name, bytes);
            ::chmod((c.folder + "/" + name).c_str(), 0755);
        }
        // Listed with hidden entries, to prove exactly one new visible entry afterwards.
        const QStringList before = QDir(QString::fromStdString(c.folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        CommandResult r = call_command("download_file", json{{"url", server.url().toStdString()}, {"fileName", c.file_name}});
        if (c.saved_as.empty()) {
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            // The answer is the full path written, which can differ from the name asked for.
            EXPECT_EQ(std::get<json>(r.value()), c.folder + "/" + c.saved_as);
            EXPECT_EQ(TempTree::read(c.folder + "/" + c.saved_as), "downloaded");
            // A file of its own: never made executable like the one beside it.
            struct stat st {};
            ASSERT_EQ(::stat((c.folder + "/" + c.saved_as).c_str(), &st), 0);
            // No execute bit for anyone.
            EXPECT_EQ(st.st_mode & 0111, 0u);
            // One new entry, the one answered; nothing hidden left behind.
            QStringList after = QDir(QString::fromStdString(c.folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            after.removeOne(QString::fromStdString(c.saved_as));
            // With the saved name removed the listing equals the earlier one, so no hidden or
            // partial file stays behind.
            EXPECT_EQ(after, before);
        }
        // Every file that was there keeps its bytes.
        for (const auto &[name, bytes] : c.there) EXPECT_EQ(TempTree::read(c.folder + "/" + name), bytes) << name;
        // Cleaned up so the next case starts from its own files only.
        for (const auto &[name, bytes] : c.there) ::unlink((c.folder + "/" + name).c_str());
        if (!c.saved_as.empty()) ::unlink((c.folder + "/" + c.saved_as).c_str());
    }
    // A missing download folder is reported, not created.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.path("gone"))));  // not created
}

// The same name downloaded again and again: each gets a name of its own.
TEST_F(DesktopHttp, DownloadsOfOneNameInARowKeepEachOther) {
    // Each download of the same name gets the next number, leaving the earlier files whole.
    for (const char *body : {"first", "second", "third"}) {
        server.respond(CannedResponse{200, "OK", {}, body, false, {}});
        ASSERT_TRUE(call_command("download_file", json{{"url", server.url("/f").toStdString()}, {"fileName", "report.txt"}}).ok());
    }
    EXPECT_EQ(TempTree::read(downloads("report.txt")), "first");
    EXPECT_EQ(TempTree::read(downloads("report (1).txt")), "second");
    EXPECT_EQ(TempTree::read(downloads("report (2).txt")), "third");
}

// Downloads of one name that finish at the same moment: each name is taken
// in one step, so every file gets its own and none replaces another.
TEST_F(DesktopHttp, DownloadsOfOneNameAtOnceGetOneFileEach) {
    home.write("Downloads/a.txt", "the user's");
    constexpr int kAtOnce = 8;
    std::vector<std::unique_ptr<StreamedFile>> files;
    for (int i = 0; i < kAtOnce; ++i) {
        // All eight files are created and written before any commit, so they compete for the same
        // name at the same moment.
        auto made = StreamedFile::create(downloads(""), "a.txt", StreamedFile::Links::Refuse);
        ASSERT_TRUE(made) << made.error();
        const std::string body = "copy " + std::to_string(i);
        ASSERT_TRUE((*made)->write(body.data(), body.size()));
        files.push_back(std::move(*made));
    }
    std::vector<std::string> names(kAtOnce);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i)
        threads.emplace_back([&, i] {
            // A failure is kept as text, so it shows among the names instead of being lost.
            auto placed = files[i]->commit_as_new();
            names[i] = placed ? *placed : "failed: " + placed.error();
        });
    for (auto &t : threads) t.join();
    std::set<std::string> distinct(names.begin(), names.end());
    // Eight distinct names prove no two commits took the same one.
    EXPECT_EQ(distinct.size(), size_t(kAtOnce));
    for (int i = 0; i < kAtOnce; ++i) {
        // None took the name of the user's existing file.
        EXPECT_NE(names[i], "a.txt");
        EXPECT_EQ(TempTree::read(downloads(names[i])), QByteArray::fromStdString("copy " + std::to_string(i)));
    }
    EXPECT_EQ(TempTree::read(downloads("a.txt")), "the user's");
    // The user's file plus the eight copies, with no temporary file left.
    EXPECT_EQ(QDir(QString::fromStdString(downloads(""))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              kAtOnce + 1);
}

TEST(NumberedFileName, KeepsTheExtensionAndTheNameLimit) {
    // Number 0 leaves the name unchanged.
    EXPECT_EQ(numbered_file_name("a.txt", 0), "a.txt");
    EXPECT_EQ(numbered_file_name("a.txt", 3), "a (3).txt");
    // Only the last extension stays after the number.
    EXPECT_EQ(numbered_file_name("archive.tar.gz", 1), "archive.tar (1).gz");
    EXPECT_EQ(numbered_file_name("README", 12), "README (12)");
    // A name at the limit is shortened before its extension, never inside a
    // character.
    std::string long_name;
    while (long_name.size() < 250) long_name += "\xC3\xA9";  // é
    // 250 bytes of two-byte characters plus ".pdf" makes 254 bytes, and " (1)" would make 258,
    // above NAME_MAX, so the base is shortened.
    const std::string numbered = numbered_file_name(long_name + ".pdf", 1);
    EXPECT_LE(numbered.size(), size_t(NAME_MAX));
    // A split character would not survive the UTF-8 round trip, so equality shows the cut fell
    // between characters.
    EXPECT_TRUE(QString::fromUtf8(numbered.c_str()).toUtf8().toStdString() == numbered);
    // The number and extension stay whole at the end.
    EXPECT_EQ(numbered.substr(numbered.size() - 8), " (1).pdf");
}

TEST_F(DesktopHttp, DownloadNamesStayInsideDownloads) {
    server.respond(CannedResponse{200, "OK", {}, "data", false, {}});
    struct C {
        const char *name;
        const char *saved_as;
    } cases[] = {
        {"../../escape.txt", "escape.txt"},
        {"/etc/evil.txt", "evil.txt"},
        {"sub/dir/file.bin", "file.bin"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"dir/", "download"},
        {"..\\..\\win.txt", "win.txt"},
        {"plain name.pdf", "plain name.pdf"},
    };
    // Only the last path component is kept, backslashes also counting as separators; a name left
    // empty or made only of dots becomes download.
    for (const auto &c : cases) {
        CommandResult r = call_command("download_file", json{{"url", server.url().toStdString()}, {"fileName", c.name}});
        ASSERT_TRUE(r.ok()) << c.name << " " << r.error();
        EXPECT_EQ(std::get<json>(r.value()), downloads(c.saved_as)) << c.name;
        EXPECT_EQ(TempTree::read(downloads(c.saved_as)), "data");
        ::unlink(downloads(c.saved_as).c_str());
    }
    // The ../../ name did not reach the home.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.path("escape.txt"))));
}

TEST_F(DesktopHttp, DownloadFailures) {
    server.respond(CannedResponse{404, "Nope", {}, "missing page", false, {}});
    CommandResult r = call_command("download_file", json{{"url", server.url().toStdString()}, {"fileName", "a"}});
    // A 404 is an error for download_file, unlike http_fetch; the text uses the standard reason
    // phrase, not the server's Nope.
    EXPECT_EQ(r.error(), "Download failed: HTTP 404 Not Found");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(downloads("a"))));

    // With Downloads removed the save fails, and the folder is not recreated.
    QDir(QString::fromStdString(home.path("Downloads"))).removeRecursively();
    server.respond(CannedResponse{200, "OK", {}, "x", false, {}});
    r = call_command("download_file", json{{"url", server.url().toStdString()}, {"fileName", "a"}});
    EXPECT_EQ(r.error().rfind("Save failed: ", 0), 0u) << r.error();
    EXPECT_FALSE(QDir(QString::fromStdString(home.path("Downloads"))).exists());  // not created
}

TEST_F(DesktopHttp, StalledServersHitTheDeadlines) {
    CannedResponse stall;
    stall.stall = true;
    server.respond(stall);
    // Both limits are 300 ms, so a stalled server ends each fetch by its deadline.
    AppState &quick = state_with_net(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    EXPECT_EQ(
        call_command(quick, "download_file", json{{"url", server.url().toStdString()}, {"fileName", "a"}}).error(),
        "Download failed: operation timed out");
    EXPECT_EQ(call_command(quick, "fetch_image_bytes", json{{"url", server.url().toStdString()}}).error(),
              "Fetch failed: operation timed out");
}

TEST_F(DesktopHttp, BodiesCutShortOrStalledAfterTheHeaders) {
    CannedResponse cut;
    // The headers promise 100 bytes, but fewer arrive before the connection ends.
    cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part";
    server.respond(cut);
    const json dl{{"url", server.url().toStdString()}, {"fileName", "part"}};
    EXPECT_EQ(call_command("download_file", dl).error().rfind("Read failed: ", 0), 0u);
    // A short body leaves no file.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(downloads("part"))));

    // The deadline covers the body too, not only the wait for headers.
    CannedResponse slow = cut;
    slow.stall = true;
    server.respond(slow);
    // The stall now comes after the headers, and the read still times out.
    EXPECT_EQ(call_command(state_with_net(std::chrono::milliseconds(300)), "download_file", dl).error(),
              "Read failed: operation timed out");

    server.respond(cut);
    const json save{{"url", server.url().toStdString()},
                    {"defaultFilename", "a"},
                    {"filterName", "n"},
                    {"filterExtensions", {"txt"}}};
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->save_answer = QString::fromStdString(home.path("saved"));
    set_file_dialogs(dialogs);
    // The same short body fails save_url_to_file with its own prefix, and nothing is written at
    // the chosen path.
    EXPECT_EQ(call_command("save_url_to_file", save).error().rfind("read body failed: ", 0), 0u);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.path("saved"))));
    set_file_dialogs(nullptr);
}

TEST_F(DesktopHttp, ImageContentTypes) {
    struct C {
        QList<QPair<QByteArray, QByteArray>> headers;
        const char *expected;
    } cases[] = {
        {{}, "image/png"},
        {{{"Content-Type", "image/jpeg"}}, "image/jpeg"},
        {{{"Content-Type", "image/svg+xml; charset=utf-8"}}, "image/svg+xml; charset=utf-8"},
        {{{"Content-Type", "image/x\xC3\xA9"}}, "image/png"},
        {{{"Content-Type", "a\tb"}}, "a\tb"},
    };
    // No Content-Type gives image/png; a type with parameters or a tab passes through; one with
    // non-ASCII bytes falls back to image/png.
    for (const auto &c : cases) {
        // Three bytes, zero and 255 among them, check that bytes come back unchanged as numbers.
        server.respond(CannedResponse{200, "OK", c.headers, QByteArray("\x00\x01\xFF", 3), false, {}});
        CommandResult r = call_command("fetch_image_bytes", json{{"url", server.url().toStdString()}});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(std::get<json>(r.value()), json::array({c.expected, json::array({0, 1, 255})})) << c.expected;
    }
    server.respond(CannedResponse{404, "X", {}, "", false, {}});
    // Here the error has no prefix and uses the standard reason phrase, not the server's X.
    EXPECT_EQ(call_command("fetch_image_bytes", json{{"url", server.url().toStdString()}}).error(), "HTTP 404 Not Found");
}

// The native image fallback takes only the connected service's origin
// (scheme, host and port): any other address, loopback included, gets no
// request, and without a connected service nothing is fetched.
TEST_F(DesktopHttp, ImagesOnlyFromTheServiceOrigin) {
    server.respond(CannedResponse{200, "OK", {{"Content-Type", "image/png"}}, "png", false, {}});
    const QUrl own(server.url());
    const std::string port = std::to_string(own.port());
    // One below the server's port, or 2 when it is 1, so it never equals the server's port and
    // stays above 0.
    const std::string other_port = std::to_string(own.port() == 1 ? 2 : own.port() - 1);
    const std::string refused = "Fetch refused: images are fetched only from the service's own address";
    struct C {
        std::string service;  // empty: none connected
        std::string image;
        bool fetched;
    } cases[] = {
        {"http://127.0.0.1:" + port, "http://127.0.0.1:" + port + "/files/a.png?x=1", true},
        {"http://127.0.0.1:" + port + "/", "http://127.0.0.1:" + port + "/a.png", true},
        {"http://127.0.0.1:" + port, "http://localhost:" + port + "/a.png", false},
        {"http://127.0.0.1:" + other_port, "http://127.0.0.1:" + port + "/a.png", false},
        {"https://127.0.0.1:" + port, "http://127.0.0.1:" + port + "/a.png", false},
        {"http://127.0.0.1", "http://127.0.0.1:" + port + "/a.png", false},
        {"http://svc.example:" + port, "http://127.0.0.1:" + port + "/leak?q=secret", false},
        {"", "http://127.0.0.1:" + port + "/a.png", false},
        {"http://127.0.0.1:" + port, "not an address", false},
    };
    for (const auto &c : cases) {
        if (c.service.empty())
            command_state().actions.server_info->set(std::nullopt);
        else
            connect_service(c.service);
        const size_t before = server.requests().size();
        CommandResult r = call_command("fetch_image_bytes", json{{"url", c.image}});
        EXPECT_EQ(r.ok(), c.fetched) << c.service << " / " << c.image << ": " << r.error();
        // A refused image sends no request at all.
        EXPECT_EQ(server.requests().size(), before + (c.fetched ? 1 : 0)) << c.image;
        if (!c.fetched) {
            EXPECT_EQ(r.error(), refused) << c.image;
        }
    }
}

// A redirect from the service's origin to another address (here the same
// server under another host name) is not followed: one request, a failure.
TEST_F(DesktopHttp, ImageRedirectsStayWithinTheServiceOrigin) {
    const QUrl own(server.url());
    const std::string port = std::to_string(own.port());
    connect_service("http://127.0.0.1:" + port);
    // Same server under another host name, so only the origin check can stop the hop.
    const QByteArray elsewhere = "http://localhost:" + QByteArray::number(own.port()) + "/elsewhere.png";
    server.respond(CannedResponse{302, "Found", {{"Location", elsewhere}}, "", false, {}});
    const size_t before = server.requests().size();
    CommandResult r = call_command("fetch_image_bytes", json{{"url", "http://127.0.0.1:" + port + "/a.png"}});
    EXPECT_FALSE(r.ok());
    // Only the first request reached the server.
    EXPECT_EQ(server.requests().size(), before + 1);
}

// Every hop is looked at: redirects within the service's origin are taken,
// and the first that leaves it is not requested; the failure names it.
TEST_F(DesktopHttp, ImageRedirectsAreCheckedAtEveryHop) {
    const QUrl own(server.url());
    const QByteArray port = QByteArray::number(own.port());
    connect_service("http://127.0.0.1:" + port.toStdString());
    const QByteArray elsewhere = "http://localhost:" + port + "/elsewhere.png";
    // hop1 leads to hop2 and own.png within the origin; away1 leads to away2 and then to another
    // origin; loop.png redirects to itself.
    server.set_handler([elsewhere](const RecordedRequest &r) {
        const QByteArray target = r.target;
        if (target == "/hop1.png") return CannedResponse{302, "Found", {{"Location", "/hop2.png"}}, "", false, {}};
        if (target == "/hop2.png") return CannedResponse{307, "Temporary Redirect", {{"Location", "/own.png"}}, "", false, {}};
        if (target == "/away1.png") return CannedResponse{301, "Moved Permanently", {{"Location", "/away2.png"}}, "", false, {}};
        if (target == "/away2.png") return CannedResponse{302, "Found", {{"Location", elsewhere}}, "", false, {}};
        if (target == "/loop.png") return CannedResponse{302, "Found", {{"Location", "/loop.png"}}, "", false, {}};
        return CannedResponse{200, "OK", {{"Content-Type", "image/gif"}}, "GIF", false, {}};
    });
    struct C {
        const char *start;
        std::vector<std::string> requested;
        std::string error;  // empty: the image
    } cases[] = {
        {"/hop1.png", {"/hop1.png", "/hop2.png", "/own.png"}, ""},
        {"/away1.png", {"/away1.png", "/away2.png"}, "Fetch stopped: the image moved to " + elsewhere.toStdString()},
        {"/loop.png", std::vector<std::string>(10, "/loop.png"), "Fetch failed: too many redirects"},
    };
    // A loop ends after ten requests with too many redirects; the hop that leaves the origin is
    // never requested, and the error names its address.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        const size_t before = server.requests().size();
        const CommandResult r =
            call_command("fetch_image_bytes", json{{"url", "http://127.0.0.1:" + port.toStdString() + c.start}});
        std::vector<std::string> requested;
        const auto all = server.requests();
        // Collects only this case's requests, from the count taken before it.
        for (size_t i = before; i < all.size(); ++i) requested.push_back(all[i].target.toStdString());
        EXPECT_EQ(requested, c.requested);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            // Single chars become JSON numbers, matching the byte-array form.
            EXPECT_EQ(std::get<json>(r.value()), json::array({"image/gif", json::array({'G', 'I', 'F'})}));
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST_F(DesktopHttp, SaveUrlToFile) {
    auto dialogs = std::make_shared<ScriptedDialogs>();
    set_file_dialogs(dialogs);
    const json args{{"url", server.url("/doc").toStdString()},
                    {"defaultFilename", "notes.md"},
                    {"filterName", "Markdown"},
                    {"filterExtensions", {"md", "markdown"}}};

    // Cancelled: null, and no request at all.
    CommandResult r = call_command("save_url_to_file", args);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(std::get<json>(r.value()).is_null());
    // No request is made before the user picks a path.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(dialogs->last_default, "notes.md");
    EXPECT_EQ(dialogs->last_filter, "Markdown");
    // The dialog receives the default name, filter name and extensions as given.
    EXPECT_EQ(dialogs->last_extensions, (QStringList{"md", "markdown"}));

    // A 404 page is saved like any other body.
    const std::string target = home.path("chosen.md");
    dialogs->save_answer = QString::fromStdString(target);
    server.respond(CannedResponse{404, "Not Found", {}, "error page", false, {}});
    r = call_command("save_url_to_file", args);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<json>(r.value()), target);
    // A 404 body is written like any other.
    EXPECT_EQ(TempTree::read(target), "error page");

    dialogs->save_answer = QString::fromStdString(home.path("no/such/dir/x"));
    server.respond(CannedResponse{200, "OK", {}, "x", false, {}});
    r = call_command("save_url_to_file", args);
    // A path whose folders do not exist fails at the write.
    EXPECT_EQ(r.error().rfind("write failed: ", 0), 0u) << r.error();

    set_file_dialogs(nullptr);
    // Without dialogs the command fails with a fixed text.
    EXPECT_EQ(call_command("save_url_to_file", args).error(), NO_FILE_DIALOGS_TEXT);
}

// Bodies of any size go to the file as they arrive: memory stays flat, an
// endless one runs into the deadline and leaves nothing behind.
// An endless body ends when the disk would be left with less than the
// reserve, long before its deadline, and leaves nothing behind.
TEST_F(DesktopHttp, ADownloadLeavesTheDiskItsReserve) {
    BulkServer bulk;
    ASSERT_TRUE(bulk.ok());
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(home.path("Downloads").c_str(), &fs), 0);
    // Free bytes open to an unprivileged writer on the file system holding Downloads.
    const std::uint64_t free_now = std::uint64_t(fs.f_bavail) * fs.f_frsize;
    // At least 200 MiB must be free for the reserve below to leave room.
    ASSERT_GT(free_now, std::uint64_t(200) << 20);
    // The reserve is 64 MiB below what is free, so roughly 64 MiB can be written before the stop;
    // with 10 GiB free, the reserve is 10 GiB less 64 MiB.
    StreamedFile::set_free_space_reserve(free_now - (std::uint64_t(64) << 20));
    // A 30 s deadline, so the reserve, not the time limit, ends the endless body.
    CommandResult r = call_command(state_with_net(std::chrono::milliseconds(30'000)), "download_file",
                                   json{{"url", bulk.url("/endless").toStdString()}, {"fileName", "endless.bin"}});
    // Reset before the assertions, since a failing ASSERT returns at once and would leave the
    // reserve set for later cases.
    StreamedFile::set_free_space_reserve(std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Save failed: not enough free disk space (a download leaves ", 0), 0u) << r.error();
    // The partial file is removed too.
    EXPECT_EQ(QDir(QString::fromStdString(home.path("Downloads"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

TEST_F(DesktopHttp, DownloadsStreamToTheFileInFlatMemory) {
    BulkServer bulk;
    ASSERT_TRUE(bulk.ok());
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->save_answer = QString::fromStdString(home.path("saved.bin"));
    set_file_dialogs(dialogs);
    // A 1.5 s deadline ends the endless body quickly.
    AppState &quick = state_with_net(std::chrono::milliseconds(1500));
    struct Case {
        const char *cmd;
        json args;
        std::string error;  // empty: saved
        std::string saved_as;
        qint64 size;
    };
    // 300 000 000 bytes, far above the memory growth allowed below.
    const std::string sized = bulk.url("/bytes/300000000").toStdString();
    const std::vector<Case> cases = {
        {"download_file", json{{"url", sized}, {"fileName", "big.bin"}}, "", downloads("big.bin"), 300'000'000},
        {"save_url_to_file",
         json{{"url", sized}, {"defaultFilename", "a"}, {"filterName", "n"}, {"filterExtensions", {"bin"}}}, "",
         home.path("saved.bin"), 300'000'000},
        {"download_file", json{{"url", bulk.url("/endless").toStdString()}, {"fileName", "endless.bin"}},
         "Read failed: operation timed out", downloads("endless.bin"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd + std::string(" ") + c.saved_as);
        test_peak::Watch watch;
        CommandResult r = call_command(quick, c.cmd, c.args);
        watch.print(std::string(c.cmd) + " " + c.saved_as);
        // Growth below 100 MiB while 300 MB pass through shows the body goes to the file as it
        // arrives.
        EXPECT_LT(watch.grown_mib(), 100.0);
        EXPECT_LT(watch.cpu(), 6.0);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(std::get<json>(r.value()), c.saved_as);
            EXPECT_EQ(QFileInfo(QString::fromStdString(c.saved_as)).size(), c.size);
        } else {
            EXPECT_EQ(r.error(), c.error);
            // A timed-out download leaves no file under its name.
            EXPECT_FALSE(QFile::exists(QString::fromStdString(c.saved_as)));
        }
    }
    set_file_dialogs(nullptr);
    // No temporary file is left in the folder.
    EXPECT_EQ(QDir(QString::fromStdString(home.path("Downloads"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"big.bin"}));
}

// A link at the file's name or in place of Downloads is never written
// through; a regular file of that name is replaced (DownloadSavesAndReplaces).
TEST_F(DesktopHttp, DownloadNeverWritesThroughALink) {
    server.respond(CannedResponse{200, "OK", {}, "downloaded", false, {}});
    const std::string outside = home.path("outside.txt");
    const std::string elsewhere = home.path("elsewhere");
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::string refused_path;
    };
    const std::vector<Case> cases = {
        {"link to a file outside",
         [&] {
             home.write("outside.txt", "mine");
             // A link named a points at a file of the user's outside Downloads.
             ASSERT_EQ(::symlink(outside.c_str(), downloads("a").c_str()), 0);
         },
         downloads("a")},
        {"dangling link", [&] { ASSERT_EQ(::symlink(home.path("new.txt").c_str(), downloads("a").c_str()), 0); },
         downloads("a")},
        {"Downloads is a link",
         [&] {
             QDir().mkpath(QString::fromStdString(elsewhere));
             // Downloads itself is replaced by a link to another folder.
             QDir(QString::fromStdString(home.path("Downloads"))).removeRecursively();
             ASSERT_EQ(::symlink(elsewhere.c_str(), home.path("Downloads").c_str()), 0);
         },
         home.path("Downloads")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        CommandResult r = call_command("download_file", json{{"url", server.url().toStdString()}, {"fileName", "a"}});
        // The error names the link itself, whether it sits at the file's name or in place of the
        // folder.
        EXPECT_EQ(r.error(), "Save failed: " + c.refused_path + " is a symbolic link; nothing is written through it");
        ::unlink(downloads("a").c_str());
    }
    // The linked file, the dangling link's target and the linked folder are all untouched.
    EXPECT_EQ(TempTree::read(outside), "mine");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.path("new.txt"))));
    EXPECT_TRUE(QDir(QString::fromStdString(elsewhere)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Bodies kept whole have a cap with a clear error; an image within its cap
// still comes as its byte array.
TEST_F(DesktopHttp, BodiesKeptWholeAreCapped) {
    BulkServer bulk;
    ASSERT_TRUE(bulk.ok());
    // The bulk server becomes the service, so its images pass the origin check and only the size
    // cap can refuse them.
    connect_service(bulk.url("/").toStdString());
    struct Case {
        const char *cmd;
        json args;
        std::string error;  // empty: answered
        double peak_mib;
    };
    // A 40 MiB image is over the 5 MiB cap and must be refused with growth under 60 MiB; exactly 5
    // MiB is accepted; 64 MiB plus one byte is over http_fetch's cap.
    const std::vector<Case> cases = {
        {"fetch_image_bytes", json{{"url", bulk.url("/bytes/41943040?type=image/png").toStdString()}},
         "Fetch failed: the image is larger than 5 MiB", 60},
        {"fetch_image_bytes", json{{"url", bulk.url("/bytes/5242880?type=image/png").toStdString()}}, "", 200},
        {"http_fetch", json{{"url", bulk.url("/bytes/67108865").toStdString()}, {"method", "GET"}},
         "the answer is larger than 64 MiB", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.dump());
        test_peak::Watch watch;
        CommandResult r = call_command(c.cmd, c.args);
        watch.print(c.args.dump());
        EXPECT_LT(watch.grown_mib(), c.peak_mib);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(std::get<json>(r.value())[0], "image/png");
        // The full 5 MiB arrives as an array of that many numbers.
        EXPECT_EQ(std::get<json>(r.value())[1].size(), 5242880u);
    }
}

// A name the file system cannot hold is refused before the address is asked
// for anything.
TEST_F(DesktopHttp, ANameTooLongIsRefusedBeforeAnyByteIsFetched) {
    server.respond(CannedResponse{200, "OK", {}, "never fetched", false, {}});
    const size_t asked_before = server.request_count();
    // A 300-character base plus ".txt" is longer than NAME_MAX.
    CommandResult r = call_command("download_file",
                                   json{{"url", server.url().toStdString()}, {"fileName", std::string(300, 'n') + ".txt"}});
    // The operating system's own message and error number.
    EXPECT_EQ(r.error(), "Save failed: File name too long (os error 36)");
    // No request was sent.
    EXPECT_EQ(server.request_count(), asked_before);
    EXPECT_TRUE(QDir(QString::fromStdString(home.path("Downloads")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// What a run that ended mid-way left (".PID-NUMBER.part" of a writer that
// is gone) goes at the next download; the user's own files, a live
// writer's partial file and names that merely look alike stay.
TEST_F(DesktopHttp, PartialFilesOfDeadRunsGoAtTheNextDownload) {
    // A process id that is certainly free: a child that has been reaped.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    // Two partial names of the reaped process, which no live writer can own.
    const std::vector<std::string> removed = {partial_file_name(dead, 123456789), partial_file_name(dead, 1)};
    // Kept: the parent's and this process's own names, since both are alive, and names that break
    // the pattern by a suffix, a non-number, a missing leading dot or no pid at all.
    const std::vector<std::string> kept = {
        partial_file_name(::getppid(), 42),            // a live writer
        partial_file_name(::getpid(), 7),              // this run's own
        "." + std::to_string(dead) + "-12.part.txt",   // not the pattern
        "." + std::to_string(dead) + "-x.part",
        std::to_string(dead) + "-12.part",
        "notes.part",
    };
    for (const auto &name : removed) home.write("Downloads/" + name, "partial");
    for (const auto &name : kept) home.write("Downloads/" + name, "the user's");
    // A folder of that pattern is not a partial file either.
    const std::string folder_like = partial_file_name(dead, 99);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(downloads(folder_like))));

    server.respond(CannedResponse{200, "OK", {}, "fresh", false, {}});
    // The cleanup runs as part of this download.
    CommandResult r = call_command("download_file", json{{"url", server.url().toStdString()}, {"fileName", "new.txt"}});
    ASSERT_TRUE(r.ok()) << r.error();
    for (const auto &name : removed) EXPECT_FALSE(QFile::exists(QString::fromStdString(downloads(name)))) << name;
    for (const auto &name : kept) EXPECT_EQ(TempTree::read(downloads(name)), "the user's") << name;
    EXPECT_TRUE(QDir(QString::fromStdString(downloads(folder_like))).exists());
    EXPECT_EQ(TempTree::read(downloads("new.txt")), "fresh");
}
