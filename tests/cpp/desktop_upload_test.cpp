// pick_and_upload_files, upload_local_file and the shared MIME table.
#include "desktop/file_dialogs.h"
#include "net/mime_types.h"
#include "net/multipart_upload.h"
#include "core/limits.h"
#include "desktop/upload_file.h"
#include "support/bulk_server.h"
#include "support/capture_stdout.h"
#include "support/coro_test.h"
#include "support/command_call.h"
#include "support/http_fixture.h"
#include "support/peak_memory.h"
#include "support/temp_tree.h"

#include <QBuffer>
#include <QFile>
#include <QThread>

#include <chrono>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// FileDialogs used by the tests: pick_files records the filter name and extensions the command
// offered, runs before_answer if one is set, then returns the preset answer, so a test can change
// the disk between picking and uploading.
class ScriptedPicker : public FileDialogs {
public:
    // Empty by default, which the cancel test relies on to mean the user chose nothing.
    QStringList answer;
    // Optional hook run inside pick_files just before the answer is returned; the deletion test
    // uses it to remove a file after it was picked but before it is read.
    std::function<void()> before_answer;
    QString filter;
    QStringList extensions;
    QCoro::Task<QStringList> pick_files(QString filter_name, QStringList exts) override {
        filter = filter_name;
        extensions = exts;
        if (before_answer) before_answer();
        co_return answer;
    }
    // Always answers nullopt, as if the save dialog were cancelled; these tests only exercise
    // picking.
    QCoro::Task<std::optional<QString>> save_path(QString, QString, QStringList) override { co_return std::nullopt; }
};

// Returns the first part's header block: the text after the opening boundary line's CRLF and
// before the first blank line. For "--b\r\nContent-Disposition: x\r\nContent-Type:
// text/plain\r\n\r\ndata" it yields "Content-Disposition: x\r\nContent-Type: text/plain", so the
// line before Content-Type still keeps its CRLF.
std::string part_headers(const QByteArray &body) {
    const int start = body.indexOf("\r\n") + 2;
    const int end = body.indexOf("\r\n\r\n");
    return body.mid(start, end - start).toStdString();
}

}  // namespace

// The lookup goes by the last extension only and ignores case: "archive.tar.gz" falls back because
// gz has no entry, and ".bashrc", "noext", "trailing." and ".." have no usable extension, so they
// get application/octet-stream.
TEST(MimeTypes, Table) {
    struct C {
        const char *file;
        const char *mime;
    } cases[] = {
        {"Photo.JPG", "image/jpeg"},  {"a.jpeg", "image/jpeg"},   {"REPORT.PDF", "application/pdf"},
        {"archive.tar.gz", "application/octet-stream"},           {".bashrc", "application/octet-stream"},
        {"noext", "application/octet-stream"},                    {"trailing.", "application/octet-stream"},
        {"x.svg", "image/svg+xml"},   {"x.webp", "image/webp"},   {"x.bmp", "image/bmp"}, {"x.gif", "image/gif"},
        {"x.png", "image/png"},       {"x.doc", "application/msword"},
        {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"x.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"x.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"x.txt", "text/plain"},      {"x.md", "text/markdown"},  {"x.MarkDown", "text/markdown"},
        {"x.csv", "text/csv"},        {"x.htm", "text/html"},     {"x.html", "text/html"},
        {"x.json", "application/json"}, {"x.xml", "application/xml"}, {"x.zip", "application/zip"},
        {"x.xls", "application/octet-stream"}, {"x.ppt", "application/octet-stream"},
        {"x.jpe", "application/octet-stream"}, {"x.tif", "application/octet-stream"},
        {"..", "application/octet-stream"},
        // The page's own file types are not upload types.
        {"x.js", "application/octet-stream"}, {"x.css", "application/octet-stream"},
        {"x.ico", "application/octet-stream"}, {"x.wasm", "application/octet-stream"},
    };
    // Streaming the file name into the failure message shows which row broke.
    for (const auto &c : cases) EXPECT_EQ(mime_type_for_file_name(c.file), c.mime) << c.file;
    EXPECT_EQ(mime_type_for_extension("JPG"), "image/jpeg");
    // An empty extension gets the same fallback as an unknown one.
    EXPECT_EQ(mime_type_for_extension(""), "application/octet-stream");
}

// upload_file_name keeps the last path component, skipping a trailing "." ("/a/b/." gives "b"). It
// answers "unknown" for "/", "" or a trailing "..", and replaces a byte that is not valid UTF-8
// with the replacement character.
TEST(UploadNames, LastComponentOrUnknown) {
    struct C {
        const char *path;
        const char *name;
    } cases[] = {{"/a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"/a/b/", "b"}, {"/", "unknown"},
                 {"", "unknown"},         {"/a/..", "unknown"}, {"/a/b/.", "b"}, {"/a/bad\xFF", "bad\xEF\xBF\xBD"}};
    for (const auto &c : cases) EXPECT_EQ(upload_file_name(c.path), c.name) << c.path;
    // Quote, CR and LF are percent-encoded, so a name cannot close the quoted filename parameter
    // or start a new header line in the part.
    EXPECT_EQ(escape_multipart_name("a\"b\rc\nd"), "a%22b%0Dc%0Ad");
}

// The type-tagged notation checked here is the form the success log line uses in the
// trailing-slash test.
TEST(JsonDebug, Notation) {
    EXPECT_EQ(json_debug_text(json::parse(R"({"a":[1,true,null,"x"],"b":{"c":1.5}})")),
              R"(Object {"a": Array [Number(1), Bool(true), Null, String("x")], "b": Object {"c": Number(1.5)}})");
}

// Each row queues one canned answer and calls the command. It then checks that exactly one request
// reached /upload, with an authorization header only when a token was given, and that the part's
// Content-Type comes from the file name. Last it checks the result; the 413 row shows the error
// uses the standard reason phrase, not the server's "Too Big".
TEST(UploadLocalFile, Table) {
    TempTree t;
    HttpFixture server;
    t.mkdir("dir");
    struct C {
        const char *name;
        std::string path;
        // A null token means authToken is left out of the arguments, so no authorization header
        // may be sent.
        json token;  // null = absent
        CannedResponse response;
        bool ok;
        // Success rows hold the parsed answer ("json_text_answer" shows a bare JSON string passes
        // through); failure rows hold a string prefix of the error.
        json expected;  // answer, or error prefix
        const char *mime;
    } cases[] = {
        {"photo", t.write("Photo.JPG", "jpegbytes"), "tk", json_response(200, "OK", R"({"id":"1","url":"u"})"), true,
         json{{"id", "1"}, {"url", "u"}}, "image/jpeg"},
        {"no_token", t.write(".bashrc", "rc"), nullptr, json_response(201, "Created", R"({"id":"2"})"), true,
         json{{"id", "2"}}, "application/octet-stream"},
        {"json_text_answer", t.write("a.tar.gz", "gz"), nullptr, json_response(200, "OK", R"("just text")"), true,
         "just text", "application/octet-stream"},
        {"html_413", t.write("big.txt", "big"), nullptr,
         CannedResponse{413, "Too Big", {{"Content-Type", "text/html"}}, "<html><h1>Too large</h1></html>", false, {}},
         false, "Upload failed (413 Payload Too Large): <html><h1>Too large</h1></html>", "text/plain"},
        {"not_json", t.write("n.json", "{}"), nullptr, CannedResponse{200, "OK", {}, "oops", false, {}}, false,
         "Failed to parse upload response: ", "application/json"},
    };
    for (const auto &c : cases) {
        server.respond(c.response);
        json args{{"path", c.path}, {"serverUrl", server.url().toStdString()}};
        if (!c.token.is_null()) args["authToken"] = c.token;
        const size_t before = server.request_count();
        CommandResult r = call_command("upload_local_file", args);
        // Asserting here stops the row before back() could read a request left over from an
        // earlier row.
        ASSERT_EQ(server.request_count(), before + 1) << c.name;
        const RecordedRequest req = server.requests().back();
        EXPECT_EQ(req.target, "/upload");
        EXPECT_EQ(req.has_header("authorization"), !c.token.is_null()) << c.name;
        if (!c.token.is_null()) {
            EXPECT_EQ(req.header("authorization"), "Bearer tk");
        }
        // The search includes the leading CRLF, so Content-Type must follow another header line
        // within the part, not start the block.
        EXPECT_NE(part_headers(req.body).find(std::string("\r\nContent-Type: ") + c.mime), std::string::npos)
            << c.name << part_headers(req.body);
        ASSERT_EQ(r.ok(), c.ok) << c.name << " " << r.error();
        if (c.ok)
            EXPECT_EQ(std::get<json>(r.value()), c.expected) << c.name;
        else
            EXPECT_EQ(r.error().rfind(c.expected.get<std::string>(), 0), 0u) << c.name << ": " << r.error();
    }
    // Local failures send nothing.
    const size_t before = server.request_count();
    // A missing path fails with the path itself in the message.
    EXPECT_EQ(call_command("upload_local_file", json{{"path", t.path("gone")}, {"serverUrl", server.url().toStdString()}})
                  .error(),
              "File not found: " + t.path("gone"));
    // A directory fails while reading, with the operating system's text and error number.
    EXPECT_EQ(call_command("upload_local_file", json{{"path", t.path("dir")}, {"serverUrl", server.url().toStdString()}})
                  .error(),
              "Failed to read file: Is a directory (os error 21)");
    // /dev/zero is refused as not a regular file; it never reaches end of file, so reading it
    // would not finish.
    EXPECT_EQ(call_command("upload_local_file", json{{"path", "/dev/zero"}, {"serverUrl", server.url().toStdString()}})
                  .error(),
              "Failed to read file: Not a regular file");
    // None of the three local failures produced a request.
    EXPECT_EQ(server.request_count(), before);
}

TEST(UploadLocalFile, TrailingSlashStillReachesTheEndpointAndSuccessIsLogged) {
    TempTree t;
    HttpFixture server;
    server.respond(json_response(200, "OK", R"({"id":"9"})"));
    StdoutCapture cap;
    // server.url("/") gives the base address with a trailing slash, so the built address has a
    // doubled slash before upload.
    CommandResult r = call_command("upload_local_file", json{{"path", t.write("n.txt", "x")},
                                                             {"serverUrl", server.url("/").toStdString()}});
    const std::string log = cap.text();
    ASSERT_TRUE(r.ok()) << r.error();
    // The address is built unchanged ("...//upload"); the HTTP client
    // collapses the doubled slash when it writes the request line.
    EXPECT_EQ(server.requests().back().target, "/upload");
    // The success log names the file and prints the answer in json_debug_text form.
    EXPECT_NE(log.find("[Cmd] upload_local_file: n.txt -> Object {\"id\": String(\"9\")}\n"), std::string::npos) << log;
}

// The answer is returned whole, but the logged copy of its address carries
// no user info or query.
TEST(UploadLocalFile, LoggedAnswerAddressCarriesNoCredentials) {
    TempTree t;
    HttpFixture server;
    // The answer's url holds user info and a query. The returned value keeps both (checked at
    // 180), while the logged copy drops them (checked at 181 and 182).
    server.respond(json_response(200, "OK", R"({"id":"9","url":"https://U:P@files.example/f/9?sig=SECRETSIG"})"));
    StdoutCapture cap;
    CommandResult r = call_command("upload_local_file", json{{"path", t.write("n.txt", "x")},
                                                             {"serverUrl", server.url("/").toStdString()}});
    const std::string log = cap.text();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<json>(r.value())["url"], "https://U:P@files.example/f/9?sig=SECRETSIG");
    EXPECT_NE(log.find("String(\"https://files.example/f/9\")"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRETSIG"), std::string::npos) << log;
}

// An upload has no whole-exchange limit, but one that moves no byte for the
// stall limit ends: a server that never answers no longer keeps the command
// pending for ever; one that answers in time is waited for.
TEST(UploadLocalFile, ServerThatNeverAnswersEndsAfterTheStallLimit) {
    TempTree t;
    HttpFixture server;
    Limits limits;
    // With a 400 ms stall limit, the first case answers after 100 ms and succeeds; the second
    // never answers and must fail.
    limits.net.upload_stall = std::chrono::milliseconds(400);
    // The command runs against an app state carrying these limits instead of the defaults.
    AppState &state = state_with_limits(limits);
    struct C {
        bool stall;
        int delay_ms;
        bool ok;
    } cases[] = {{false, 100, true}, {true, 0, false}};
    for (const auto &c : cases) {
        CannedResponse answer = json_response(200, "OK", R"({"id":"1"})");
        answer.stall = c.stall;
        answer.delay_ms = c.delay_ms;
        server.respond(answer);
        const auto started = std::chrono::steady_clock::now();
        CommandResult r = call_command(state, "upload_local_file",
                                       json{{"path", t.write("s.txt", "x")}, {"serverUrl", server.url().toStdString()}});
        EXPECT_EQ(r.ok(), c.ok) << r.error();
        if (!c.ok) {
            EXPECT_EQ(r.error(), "Upload request failed: operation timed out");
            // Ten seconds is a loose bound well above the 400 ms limit; it only proves the command
            // does not wait indefinitely.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        }
    }
}

TEST(PickAndUpload, ThreeFilesWithTheSecondDeletedInBetween) {
    TempTree t;
    HttpFixture server;
    int n = 0;
    // Each answer carries a running count, so the result order shows which upload produced which
    // entry.
    server.set_handler([&n](const RecordedRequest &) { return json_response(200, "OK", "{\"n\":" + QByteArray::number(++n) + "}"); });
    auto picker = std::make_shared<ScriptedPicker>();
    const std::string a = t.write("a.png", "A"), b = t.write("b.pdf", "B"), c = t.write("c.txt", "C");
    picker->answer = {QString::fromStdString(a), QString::fromStdString(b), QString::fromStdString(c)};
    // b is deleted while the dialog is "open", so the command sees it missing when it gets to it.
    picker->before_answer = [b]() { QFile::remove(QString::fromStdString(b)); };
    set_file_dialogs(picker);

    StdoutCapture cap;
    CommandResult r = call_command("pick_and_upload_files", json{{"serverUrl", server.url().toStdString()}});
    const std::string log = cap.text();
    ASSERT_TRUE(r.ok()) << r.error();
    // The deleted file is left out of the result instead of failing the whole command, because
    // other files succeeded; its error goes to the log (checked at 236).
    EXPECT_EQ(std::get<json>(r.value()), json::parse(R"([{"n":1},{"n":2}])"));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(part_headers(reqs[0].body).find("filename=\"a.png\""), std::string::npos);
    EXPECT_NE(part_headers(reqs[1].body).find("filename=\"c.txt\""), std::string::npos);
    // No authToken argument means no authorization header.
    EXPECT_FALSE(reqs[0].has_header("authorization"));
    EXPECT_NE(log.find("[Cmd] pick_and_upload_files error: File not found: " + b + "\n"), std::string::npos) << log;
    // These are the filter name and extension list the command offers the dialog.
    EXPECT_EQ(picker->filter, "All Supported");
    EXPECT_EQ(picker->extensions.join(","), "jpg,jpeg,png,gif,webp,svg,bmp,pdf,doc,docx,xlsx,pptx,txt,md,csv,html,htm,json,xml,zip");
    // The dialog object is global; resetting it keeps later tests from seeing this picker.
    set_file_dialogs(nullptr);
}

// Cancelling answers an empty array; when every chosen file fails the
// command fails with each file's reason, so the page can tell the user.
TEST(PickAndUpload, CancelSendsNothingAndFailuresAreTold) {
    TempTree t;
    HttpFixture server;
    auto picker = std::make_shared<ScriptedPicker>();
    set_file_dialogs(picker);
    // The picker's answer starts empty, which models a cancelled dialog: an empty array and no
    // request.
    CommandResult r = call_command("pick_and_upload_files", json{{"serverUrl", server.url().toStdString()}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::get<json>(r.value()), json::array());
    EXPECT_EQ(server.request_count(), 0u);

    server.respond(CannedResponse{404, "X", {}, "no such route", false, {}});
    picker->answer = {QString::fromStdString(t.write("x.txt", "x"))};
    // When the only file fails, the command fails with "name: reason". The reason uses the
    // standard phrase for 404, not the server's "X".
    r = call_command("pick_and_upload_files", json{{"serverUrl", server.url().toStdString()}, {"authToken", "k"}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "x.txt: Upload failed (404 Not Found): no such route");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer k");

    server.respond(CannedResponse{500, "X", {}, "down", false, {}});
    const std::string gone = t.path("gone.pdf");
    picker->answer = {QString::fromStdString(t.write("y.txt", "y")), QString::fromStdString(gone)};
    r = call_command("pick_and_upload_files", json{{"serverUrl", server.url().toStdString()}});
    // Every failure is reported, joined by newlines in pick order, whether it came from the server
    // or from the disk.
    EXPECT_EQ(r.error(), "y.txt: Upload failed (500 Internal Server Error): down\ngone.pdf: File not found: " + gone);

    set_file_dialogs(nullptr);
    // Without a dialog object the command fails with NO_FILE_DIALOGS_TEXT.
    EXPECT_EQ(call_command("pick_and_upload_files", json{{"serverUrl", "http://x"}}).error(), NO_FILE_DIALOGS_TEXT);
}

// The file is read while it is sent: the body is exactly the one part, and
// a 1 GB (sparse) file goes up in flat memory.
TEST(UploadLocalFile, StreamsTheFileInFlatMemory) {
    TempTree t;
    {
        HttpFixture server;
        server.respond(json_response(200, "OK", R"({"id":"1"})"));
        const std::string path = t.write("small.txt", "small\r\ncontent");
        CommandResult r = call_command("upload_local_file", json{{"path", path}, {"serverUrl", server.url().toStdString()}});
        ASSERT_TRUE(r.ok()) << r.error();
        const RecordedRequest req = server.requests().back();
        const QByteArray type = req.header("content-type");
        // The boundary is everything after "boundary=" (9 characters) in the request's
        // Content-Type.
        const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
        // The received body must be exactly the single part multipart_body builds for this file,
        // byte for byte, CRLF in the content included.
        EXPECT_EQ(req.body, multipart_body(boundary, "small.txt", "text/plain", "small\r\ncontent"));
        // The declared Content-Length matches the body, so the total size is computed before
        // sending.
        EXPECT_EQ(req.header("content-length").toLongLong(), req.body.size());
    }
    BulkServer bulk;
    ASSERT_TRUE(bulk.ok());
    const std::string big = t.path("big.bin");
    // truncate grows the empty file to 1,000,000,000 bytes of zeros without writing them.
    ASSERT_EQ(::truncate(t.write("big.bin", "").c_str(), 1'000'000'000), 0);
    test_peak::Watch watch;
    CommandResult r = call_command("upload_local_file", json{{"path", big}, {"serverUrl", bulk.url("").toStdString()}});
    watch.print("1 GB upload");
    // Peak growth under 100 MiB shows the file is not held whole in memory.
    EXPECT_LT(watch.grown_mib(), 100.0);
    EXPECT_LT(watch.cpu(), 12.0);  // the client hands the body over 16 KiB at a time
    ASSERT_TRUE(r.ok()) << r.error();
    // Head and tail built with the one-character boundary "b" give the fixed part overhead for
    // this name and type.
    const std::string head = multipart_head("b", "big.bin", "application/octet-stream").toStdString();
    const std::string tail = multipart_tail("b").toStdString();
    // The boundary is random but of fixed length ("kestrum-" and 32 hex digits at most).
    EXPECT_GE(std::get<json>(r.value())["size"].get<int64_t>(), int64_t(1'000'000'000 + head.size() + tail.size()));
    // The size the bulk server counted must lie between the file plus that overhead and that sum
    // plus 40 extra bytes for each of the two boundary occurrences.
    EXPECT_LE(std::get<json>(r.value())["size"].get<int64_t>(), int64_t(1'000'000'000 + head.size() + tail.size() + 2 * 40));
}

// A streamed body goes out from a thread of its own; the answer (or the
// deadline) comes back on the caller's thread, and the sink ran elsewhere.
TEST(StreamedExchange, RunsOnItsOwnThreadAndAnswersOnTheCallers) {
    struct Case {
        bool stall;
        std::optional<std::chrono::milliseconds> deadline;
    };
    // Two cases: one answered with no deadline, one stalled with a 300 ms deadline.
    for (const Case &c : {Case{false, std::nullopt}, Case{true, std::chrono::milliseconds(300)}}) {
        SCOPED_TRACE(c.stall ? "stalled" : "answered");
        HttpFixture server;
        CannedResponse answer = json_response(200, "OK", R"({"id":"1"})");
        answer.stall = c.stall;
        server.respond(answer);
        auto *body = new QBuffer();
        body->setData("streamed body");
        body->open(QIODevice::ReadOnly);
        QNetworkRequest request(QUrl(server.url("/upload")));
        // The length is declared from the buffer, so the server can read the whole body without
        // chunking.
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        QThread *sink_thread = nullptr;
        QByteArray got;
        HttpBodySink sink;
        // The sink collects the answer body and records the thread it ran on.
        sink.on_data = [&](const QByteArray &piece) {
            sink_thread = QThread::currentThread();
            got += piece;
            return true;
        };
        QThread *answered_on = nullptr;
        // The coroutine records the thread it resumes on after the exchange, to compare with the
        // caller's.
        auto exchange = [&]() -> QCoro::Task<HttpAnswer> {
            HttpAnswer a = co_await http_exchange_streamed(request, "POST", body, c.deadline, std::move(sink));
            answered_on = QThread::currentThread();
            co_return a;
        };
        // run_task drives the task to completion on this test's thread.
        const HttpAnswer a = run_task(exchange());
        EXPECT_EQ(answered_on, QThread::currentThread());
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests().back().body, "streamed body");
        // A stalled exchange ends as NoAnswerInTime, counts as timed out and not as answered; the
        // sink checks do not apply.
        if (c.stall) {
            EXPECT_EQ(a.outcome, HttpOutcome::NoAnswerInTime);
            EXPECT_TRUE(a.timed_out());
            EXPECT_FALSE(a.answered());
            continue;
        }
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(got, R"({"id":"1"})");
        ASSERT_NE(sink_thread, nullptr);
        // The sink ran on a thread other than the caller's, while the answer came back on the
        // caller's thread (checked at 337).
        EXPECT_NE(sink_thread, QThread::currentThread());
    }
}
