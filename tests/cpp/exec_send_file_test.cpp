// send_file against a loopback upload endpoint that records raw requests.
// Every test shares one action context, as the link's actions do.
#include "core/limits.h"
#include "actions/skill_executor.h"
#include "support/capture_stdout.h"
#include "support/coro_test.h"
#include "support/http_fixture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>


namespace {

ActionContext actions;

void set_server_info(std::string base, std::optional<std::string> token) {
    actions.server_info->set(ServerInfo{std::move(base), std::move(token)});
}

// `net`: the HTTP limits of this one action (a test shortens them).
Result<json> send(const std::string &path, NetLimits net = {}) {
    ActionContext context = actions;
    context.net = net;
    return run_task(skill_executor::execute_local_command("send_file", json{{"path", path}}, context));
}

// The part headers of a one-part multipart body.
std::string part_headers(const QByteArray &body) {
    const int start = body.indexOf("\r\n") + 2;
    const int end = body.indexOf("\r\n\r\n");
    return body.mid(start, end - start).toStdString();
}

QByteArray part_content(const RecordedRequest &r) {
    const QByteArray boundary = r.header("content-type").split('=').last();
    const int start = r.body.indexOf("\r\n\r\n") + 4;
    const int end = r.body.lastIndexOf("\r\n--" + boundary + "--");
    return r.body.mid(start, end - start);
}

}  // namespace

TEST(SendFile, BeforeAnyConnectThereIsNoServerInfo) {
    TempTree t;
    EXPECT_FALSE(actions.server_info->get().has_value());
    EXPECT_EQ(send(t.write("fine.txt", "x")).error(), "Server connection info not available. Please reconnect.");
}

TEST(SendFile, LocalChecksComeFirst) {
    TempTree t;
    set_server_info("http://127.0.0.1:1", std::nullopt);
    t.mkdir("dir");
    t.write("exact", QByteArray(5'242'880, 'a'));
    t.write("one_more", QByteArray(5'242'881, 'a'));
    t.write("six_million", QByteArray(6'000'000, 'a'));
    struct C {
        std::string path;
        std::string error;
    } cases[] = {
        {"", "File not found: "},
        {t.path("missing"), "File not found: " + t.path("missing")},
        {t.path("dir"), "Not a file: " + t.path("dir")},
        {t.path("one_more"), "File too large (5.0MB). Maximum is 5MB."},
        {t.path("six_million"), "File too large (5.7MB). Maximum is 5MB."},
    };
    for (const auto &c : cases) EXPECT_EQ(send(c.path).error(), c.error) << c.path;
    EXPECT_EQ(run_task(skill_executor::execute_local_command("send_file", json{{"path", 1}}, actions)).error(),
              "Missing 'path' argument");
    // Exactly 5 MiB passes the checks and reaches the (absent) server.
    EXPECT_EQ(send(t.path("exact")).error().rfind("Upload request failed: ", 0), 0u);
}

TEST(SendFile, UploadsAndBuildsTheAttachment) {
    TempTree t;
    HttpFixture server;
    set_server_info(server.url().toStdString(), std::string("tok-1"));

    struct C {
        const char *name;
        CannedResponse response;
        std::string file;
        QByteArray content;
        bool ok;
        json expected;  // the attachment, or the error text
        std::string mime_sent;
    } cases[] = {
        {"only_id_and_url", json_response(200, "OK", R"({"id":"f1","url":"https://s/f1"})"), "photo.png",
         QByteArray(1000, 'p'), true,
         json{{"id", "f1"}, {"mimeType", "image/png"}, {"name", "photo.png"}, {"size", 1000}, {"type", "image"},
              {"url", "https://s/f1"}},
         "image/png"},
        {"created_with_all_fields",
         json_response(201, "Created",
                       R"({"id":"f2","url":"u2","name":"stored.pdf","size":77,"mimeType":"application/pdf","extra":1})"),
         "REPORT.PDF", "pdf", true,
         json{{"id", "f2"}, {"mimeType", "application/pdf"}, {"name", "stored.pdf"}, {"size", 77}, {"type", "file"},
              {"url", "u2"}},
         "application/pdf"},
        {"capital_image_is_file", json_response(200, "OK", R"({"mimeType":"Image/PNG","size":12.5})"), "x.png", "abc",
         true,
         json{{"id", ""}, {"mimeType", "Image/PNG"}, {"name", "x.png"}, {"size", 3}, {"type", "file"}, {"url", ""}},
         "image/png"},
        {"negative_size_and_wrong_types", json_response(200, "OK", R"({"size":-1,"id":5,"name":null})"),
         "archive.tar.gz", "zz", true,
         json{{"id", ""}, {"mimeType", "application/octet-stream"}, {"name", "archive.tar.gz"}, {"size", 2},
              {"type", "file"}, {"url", ""}},
         "application/octet-stream"},
        {"dot_file", json_response(200, "OK", "{}"), ".bashrc", "rc", true,
         json{{"id", ""}, {"mimeType", "application/octet-stream"}, {"name", ".bashrc"}, {"size", 2},
              {"type", "file"}, {"url", ""}},
         "application/octet-stream"},
        {"payload_too_large", CannedResponse{413, "Whatever", {{"Content-Type", "text/plain"}}, "too big", false, {}},
         "a.txt", "x", false, "Upload failed (413 Payload Too Large): too big", "text/plain"},
        {"not_json", CannedResponse{200, "OK", {}, "<html>ok</html>", false, {}}, "b.txt", "x", false,
         "Failed to parse upload response: ", "text/plain"},
    };
    for (const auto &c : cases) {
        server.respond(c.response);
        const std::string path = t.write(c.file, c.content);
        const size_t before = server.request_count();
        Result<json> r = send(path);
        ASSERT_EQ(server.request_count(), before + 1) << c.name;
        const RecordedRequest req = server.requests().back();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/upload");
        EXPECT_EQ(req.header("authorization"), "Bearer tok-1");
        EXPECT_TRUE(req.header("content-type").startsWith("multipart/form-data; boundary="));
        EXPECT_EQ(part_headers(req.body), "Content-Disposition: form-data; name=\"file\"; filename=\"" + c.file +
                                              "\"\r\nContent-Type: " + c.mime_sent)
            << c.name;
        EXPECT_EQ(part_content(req), c.content) << c.name;
        ASSERT_EQ(r.ok(), c.ok) << c.name << " " << r.error();
        if (!c.ok) {
            EXPECT_EQ(r.error().rfind(c.expected.get<std::string>(), 0), 0u) << c.name << ": " << r.error();
            continue;
        }
        EXPECT_EQ(r.value(), (json{{"_attachments", json::array({c.expected})},
                                {"filename", c.expected["name"]},
                                {"size", c.expected["size"]},
                                {"uploaded", true},
                                {"url", c.expected["url"]}}))
            << c.name;
    }
}

TEST(SendFile, NoTokenNoAuthorizationAndTrickyNames) {
    TempTree t;
    HttpFixture server;
    server.respond(json_response(200, "OK", R"({"url":"u"})"));
    set_server_info(server.url().toStdString(), std::nullopt);
    const std::string tricky = std::string("a\"b\r\nX-Evil: 1\r\n\r\nc.txt");
    const std::string path = t.write(tricky, "body");
    StdoutCapture cap;
    Result<json> r = send(path);
    const std::string log = cap.text();
    ASSERT_TRUE(r.ok()) << r.error();
    const RecordedRequest req = server.requests().back();
    EXPECT_FALSE(req.has_header("authorization"));
    EXPECT_EQ(part_headers(req.body),
              "Content-Disposition: form-data; name=\"file\"; filename=\"a%22b%0D%0AX-Evil: 1%0D%0A%0D%0Ac.txt\""
              "\r\nContent-Type: text/plain");
    EXPECT_EQ(part_content(req), "body");
    EXPECT_EQ(r.value()["filename"], tricky);  // the answer keeps the real name
    EXPECT_NE(log.find("[SkillExecutor] send_file: " + path + "\n"), std::string::npos);
    EXPECT_NE(log.find("[SkillExecutor] send_file uploaded: " + tricky + " -> u\n"), std::string::npos);
}

TEST(SendFile, StalledServerHitsTheDeadline) {
    TempTree t;
    HttpFixture server;
    CannedResponse stall;
    stall.stall = true;
    server.respond(stall);
    set_server_info(server.url().toStdString(), std::nullopt);
    NetLimits quick;
    quick.send_file = std::chrono::milliseconds(300);
    Result<json> r = send(t.write("s.txt", "x"), quick);
    EXPECT_EQ(r.error(), "Upload request failed: operation timed out");
}

TEST(SendFile, OnlyHttpServerAddresses) {
    TempTree t;
    set_server_info("file:///tmp", std::nullopt);
    EXPECT_EQ(send(t.write("f.txt", "x")).error(),
              "Upload request failed: Unsupported URL scheme \"file\" (only http and https are allowed)");
}

// The file is replaced by a pipe or a larger file while it is sent: every
// call ends at once with one of the plain answers (a pipe without a writer
// never holds it), however the replacement falls between look and read.
TEST(SendFile, FileReplacedWhileItIsSent) {
    TempTree t;
    set_server_info("http://127.0.0.1:1", std::nullopt);
    t.write("small", "abc");
    t.write("big", QByteArray(6'000'000, 'b'));
    ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0600), 0);
    const std::string target = t.path("target");
    const std::string sources[] = {t.path("small"), t.path("fifo"), t.path("big")};
    ASSERT_EQ(::symlink(sources[0].c_str(), target.c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string next = t.path("next");
        for (unsigned i = 0; !stop; ++i) {
            ::unlink(next.c_str());
            if (::symlink(sources[i % 3].c_str(), next.c_str()) == 0) ::rename(next.c_str(), target.c_str());
        }
    });
    std::map<std::string, int> seen;
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 600; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const Result<json> r = send(target);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
        ASSERT_FALSE(r.ok());
        const std::string e = r.error();
        ++seen[e.rfind("Upload request failed: ", 0) == 0 ? "upload" : e];
    }
    stop = true;
    swapper.join();
    for (const auto &[text, times] : seen)
        EXPECT_TRUE(text == "upload" || text == "File too large (5.7MB). Maximum is 5MB." ||
                    text == "Not a file: " + target)
            << text << " (" << times << " times)";
    EXPECT_LT(slowest, std::chrono::seconds(5));
}
