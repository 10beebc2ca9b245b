// Self-update: version order, endpoint filling, minisign verification with
// keys made by the minisign tool, and a whole update against a loopback
// https feed.
#include "build_info.h"
#include "core/command_result.h"
#include "support/bulk_server.h"
#include "support/peak_memory.h"
#include "support/coro_test.h"
#include "support/tls_http_server.h"
#include "update/update_endpoint.h"
#include "update/update_install.h"
#include "update/update_minisign.h"
#include "update/update_version.h"
#include "update/updater.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <mutex>

#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so a content comparison fails instead of
// throwing.
QByteArray read_file(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// ASSERT_TRUE is allowed here only because the helper returns void. On failure it records the
// error and returns from this helper, and the calling test keeps running.
void write_file(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Succeeds only if the program finishes within 30 s with a normal exit and code 0. A program that
// cannot be started makes waitForFinished return false.
bool run(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A minisign key pair in `dir` (no password); returns the build-setting
// form of the public key (base64 of the public-key file).
std::string make_keys(const QString &dir, const QString &name) {
    // -G makes a key pair and -W leaves it without a password. The whole .pub file, both its
    // comment line and key line, is base64-encoded. An empty string signals failure, and the
    // fixtures assert against it.
    const QString pub = dir + "/" + name + ".pub", sec = dir + "/" + name + ".key";
    if (!run("minisign", {"-G", "-W", "-p", pub, "-s", sec})) return {};
    return read_file(pub).toBase64().toStdString();
}

// Signs `file` with key `name` and the trusted comment `comment`;
// legacy=true makes an "Ed" signature.
std::string sign(const QString &dir, const QString &name, const QString &file, bool legacy = false,
                 const QString &comment = "update package") {
    // -m names the file to sign, -x the signature file to write and -t the trusted comment. For
    // legacy, "-l" is inserted right after "-S". The returned text is the whole .minisig file, or
    // empty on failure.
    QStringList args{"-S", "-W", "-s", dir + "/" + name + ".key", "-m", file, "-x", file + ".minisig", "-t",
                     comment};
    if (legacy) args.insert(1, "-l");
    if (!run("minisign", args)) return {};
    return read_file(file + ".minisig").toStdString();
}

// Records every message sent on the channel. The mutex guards the vector against send calls from
// another thread. The tests read `messages` only after run_task has returned.
class RecordingChannel : public ChannelSink {
public:
    void send(const json &m) override {
        std::lock_guard g(mu);
        messages.push_back(m);
    }
    std::mutex mu;
    std::vector<json> messages;
};

}  // namespace

// Precedence follows semantic versioning. Parts compare as numbers (3.0.10 > 3.0.9). A pre-release
// ranks below its release. A numeric identifier ranks below an alphanumeric one ("1" < "alpha").
// More fields rank higher ("alpha.1" > "alpha"). Build metadata is ignored. A "v" prefix is
// accepted.
TEST(UpdaterVersion, ComparisonTable) {
    struct Case {
        const char *a, *b;
        int expect;
    } cases[] = {
        {"3.0.10", "3.0.9", 1},       {"3.0.9", "3.0.10", -1},      {"3.0.10", "3.0.10", 0},
        {"3.1.0", "3.0.99", 1},       {"4.0.0", "3.99.99", 1},      {"v3.0.11", "3.0.10", 1},
        {"3.0.10-beta", "3.0.10", -1}, {"3.0.10-alpha", "3.0.10-beta", -1},
        {"3.0.10-alpha.1", "3.0.10-alpha", 1}, {"3.0.10-alpha.2", "3.0.10-alpha.10", -1},
        {"3.0.10-1", "3.0.10-alpha", -1}, {"3.0.10+build.7", "3.0.10", 0},
    };
    for (const auto &c : cases) {
        auto a = parse_semver(c.a), b = parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        int r = compare_semver(*a, *b);
        // Collapses any positive or negative result to 1 or -1, so the table only fixes the sign
        // that compare_semver returns.
        EXPECT_EQ((r > 0) - (r < 0), c.expect) << c.a << " vs " << c.b;
    }
    // Rejected forms: missing parts, a leading zero, an empty pre-release or empty identifier, a
    // fourth part, and non-numeric text.
    for (const char *bad : {"", "3", "3.0", "3.0.x", "03.0.1", "3.0.1-", "3.0.1-a..b", "3.0.1.4", "latest"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

// What the updater plugin replies for each outcome of a step: the value as
// it was, null for a step that only says "done", the error text unchanged.
TEST(UpdaterReply, StepOutcomesBecomeTheSameReply) {
    // A step that only reports completion and one that returns a JSON null both turn into a null
    // reply. A failure keeps its text word for word.
    const json offer = {{"available", true}, {"rid", 3}, {"version", "3.0.11"}};
    const CommandResult none = CommandResult::from_json(Result<json>(json(nullptr)));
    const CommandResult offered = CommandResult::from_json(Result<json>(offer));
    const CommandResult done = CommandResult::from_done(Result<void>());
    ASSERT_TRUE(none.ok() && offered.ok() && done.ok());
    EXPECT_EQ(std::get<json>(none.value()).dump(), "null");
    EXPECT_EQ(std::get<json>(offered.value()).dump(), offer.dump());
    EXPECT_EQ(std::get<json>(done.value()).dump(), "null");
    for (const CommandResult &failed :
         {CommandResult::from_json(Failure{"Unknown update: check for updates first"}),
          CommandResult::from_done(Failure{"Unknown update: check for updates first"})}) {
        EXPECT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "Unknown update: check for updates first");
    }
}

// The version is percent-encoded before it is put in, so "+" becomes %2B and "&" becomes %26. A
// version therefore cannot add query parameters.
TEST(UpdaterEndpoint, FillsPlaceholders) {
    const QString ep = "https://h.example/api/version/desktop?target={{target}}&arch={{arch}}&current_version={{current_version}}";
    EXPECT_EQ(fill_update_endpoint(ep, "linux", "x86_64", "3.0.10"),
              "https://h.example/api/version/desktop?target=linux&arch=x86_64&current_version=3.0.10");
    EXPECT_EQ(fill_update_endpoint(ep, "linux", "x86_64", "3.0.10+b&1"),
              "https://h.example/api/version/desktop?target=linux&arch=x86_64&current_version=3.0.10%2Bb%261");
    EXPECT_EQ(update_target_name(), "linux");
    EXPECT_FALSE(update_arch_name().isEmpty());
    // The build defaults must carry the running build's version and a public key that parses and
    // has the length asserted here.
    EXPECT_EQ(default_updater_config().current_version, KESTRUM_VERSION);
    auto key = parse_minisign_public_key(default_updater_config().public_key);
    EXPECT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(default_updater_config().public_key.size(), 152u);
}

// Makes two key pairs: "good" signs, and "other" serves as the wrong key. The package is the
// 18-byte line repeated 1000 times, which is 18000 bytes.
class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pub = make_keys(dir.path(), "good");
        other_pub = make_keys(dir.path(), "other");
        ASSERT_FALSE(pub.empty());
        ASSERT_FALSE(other_pub.empty());
        file = dir.path() + "/package.bin";
        data = QByteArray("new program bytes\n").repeated(1000);
        write_file(file, data);
    }
    QTemporaryDir dir;
    std::string pub, other_pub;
    QString file;
    QByteArray data;
};

TEST_F(MinisignTest, AcceptsGoodSignaturesInBothForms) {
    auto key = parse_minisign_public_key(pub);
    ASSERT_TRUE(key);
    // A default signature is prehashed. With "-l" it is not, so the parsed flag must be the
    // opposite of `legacy`.
    for (bool legacy : {false, true}) {
        std::string sig = sign(dir.path(), "good", file, legacy);
        ASSERT_FALSE(sig.empty());
        auto parsed = parse_minisign_signature(sig);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, "update package");
        const auto verified = minisign_verify(data, *key, sig);
        EXPECT_TRUE(verified.ok()) << verified.error() << " legacy=" << legacy;
        // The feed may carry the signature file base64-encoded.
        const auto from_base64 = minisign_verify(data, *key, QByteArray::fromStdString(sig).toBase64().toStdString());
        EXPECT_TRUE(from_base64.ok()) << from_base64.error();
    }
    // The public-key file text and the bare key line are read as well.
    const QByteArray pub_text = QByteArray::fromBase64(QByteArray::fromStdString(pub));
    EXPECT_TRUE(parse_minisign_public_key(pub_text.toStdString()));
    EXPECT_TRUE(parse_minisign_public_key(pub_text.split('\n')[1].toStdString()));
}

TEST_F(MinisignTest, RefusesTamperedWrongKeyAndMalformed) {
    auto key = parse_minisign_public_key(pub);
    auto other = parse_minisign_public_key(other_pub);
    ASSERT_TRUE(key && other);
    std::string sig = sign(dir.path(), "good", file);
    std::string legacy = sign(dir.path(), "good", file, true);
    QByteArray tampered = data;
    // One byte of the package is changed, which must break both signature forms.
    tampered[5] = 'X';

    std::string bad_comment = sig;
    // 14 is the length of "update package". The replacement keeps the length, so only the signed
    // comment text changes.
    bad_comment.replace(bad_comment.find("update package"), 14, "update pockage");
    std::string flipped = legacy;  // one character of the signature line changed
    size_t line2 = flipped.find('\n') + 1;
    // Character 20 of the second line (the signature line) is toggled between 'A' and 'B', so it
    // differs whatever it was before.
    flipped[line2 + 20] = flipped[line2 + 20] == 'A' ? 'B' : 'A';

    struct Case {
        const char *what;
        QByteArray data;
        MinisignPublicKey key;
        std::string sig;
    } cases[] = {
        {"tampered package", tampered, *key, sig},
        {"tampered package, legacy", tampered, *key, legacy},
        {"wrong key", data, *other, sig},
        {"trusted comment changed", data, *key, bad_comment},
        {"signature bytes changed", data, *key, flipped},
        {"garbage", data, *key, "not a signature"},
        {"truncated", data, *key, sig.substr(0, sig.size() / 2)},
        {"empty", data, *key, ""},
    };
    for (const auto &c : cases) {
        const auto verified = minisign_verify(c.data, c.key, c.sig);
        EXPECT_FALSE(verified.ok()) << c.what;
        const std::string err = verified.error();
        // Each refusal, including the parse failures, must mention "signature" in its error text.
        EXPECT_NE(QString::fromStdString(err).toLower().indexOf("signature"), -1) << c.what << ": " << err;
    }
    EXPECT_FALSE(parse_minisign_public_key("RWQ-not-a-key"));
}

class UpdaterE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(make_test_certificate(dir.path(), &cert, &key));
        pub = make_keys(dir.path(), "feed");
        ASSERT_FALSE(pub.empty());
        server = std::make_unique<TlsHttpServer>(cert, key);
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        base = QString("https://127.0.0.1:%1").arg(server->serverPort());

        package = QByteArray("#!/bin/sh\necho new version\n") + QByteArray(200000, 'x');
        write_file(dir.path() + "/pkg", package);
        signature = sign(dir.path(), "feed", dir.path() + "/pkg", false, "kestrum-desktop 3.0.11");
        ASSERT_FALSE(signature.empty());

        // The "installed" program: a temporary copy.
        exe = dir.path() + "/app/kestrum-desktop";
        QDir().mkpath(dir.path() + "/app");
        write_file(exe, "#!/bin/sh\necho old version\n");
        QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        config.endpoint = base + "/api/version/desktop?target={{target}}&arch={{arch}}&current_version={{current_version}}";
        config.public_key = pub;
        config.current_version = "3.0.10";
        config.target = "linux";
        config.arch = "x86_64";
        config.install_path = exe;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates({cert});
        config.ssl = ssl;
    }

    // The feed carries the signature base64-encoded, and points at a download route on the same
    // server.
    void serve_feed(const std::string &version, const std::string &sig) {
        json feed = {{"version", version},
                     {"notes", "Faster and safer"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"url", (base + "/download/pkg").toStdString()},
                     {"signature", QByteArray::fromStdString(sig).toBase64().toStdString()}};
        server->routes["/api/version/desktop"] = TestRoute{200, "application/json", QByteArray::fromStdString(feed.dump())};
        server->routes["/download/pkg"] = TestRoute{200, "application/octet-stream", package, 4};
    }

    QTemporaryDir dir;
    QSslCertificate cert;
    QSslKey key;
    std::string pub, signature;
    std::unique_ptr<TlsHttpServer> server;
    QString base, exe;
    QByteArray package;
    SelfUpdateConfig config;
};

// A check gives an offer with a resource id. Exactly one request goes out, with every placeholder
// filled. Downloading then emits Started with the full length, Progress events whose chunk lengths
// add up to the package size, and Finished. It replaces the program with the package, keeps it
// executable, and leaves no other file in its folder.
TEST_F(UpdaterE2E, ChecksDownloadsVerifiesAndInstalls) {
    serve_feed("3.0.11", signature);
    Updater updater(config);
    Result<json> r = run_task(updater.check());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.value().is_object());
    EXPECT_EQ(r.value()["available"], true);
    EXPECT_EQ(r.value()["version"], "3.0.11");
    EXPECT_EQ(r.value()["currentVersion"], "3.0.10");
    EXPECT_EQ(r.value()["body"], "Faster and safer");
    ASSERT_EQ(server->requests.size(), 1);
    EXPECT_EQ(server->requests[0], "/api/version/desktop?target=linux&arch=x86_64&current_version=3.0.10");

    auto events = std::make_shared<RecordingChannel>();
    const uint64_t rid = r.value()["rid"].get<uint64_t>();
    Result<void> d = run_task(updater.download_and_install(rid, events));
    ASSERT_TRUE(d.ok()) << d.error();

    // At least three events: Started, at least one Progress, and Finished.
    ASSERT_GE(events->messages.size(), 3u);
    EXPECT_EQ(events->messages.front()["event"], "Started");
    EXPECT_EQ(events->messages.front()["data"]["contentLength"], package.size());
    EXPECT_EQ(events->messages.back()["event"], "Finished");
    qint64 total = 0;
    for (size_t i = 1; i + 1 < events->messages.size(); ++i) {
        EXPECT_EQ(events->messages[i]["event"], "Progress");
        total += events->messages[i]["data"]["chunkLength"].get<qint64>();
    }
    EXPECT_EQ(total, package.size());

    EXPECT_EQ(read_file(exe), package);
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    // Nothing but the program is left in its folder.
    EXPECT_EQ(QDir(dir.path() + "/app").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Closing the id that a check returned drops the offer. A later download of it fails as unknown
// without sending a request, and a second close reports the id as invalid.
TEST_F(UpdaterE2E, ClosingTheUpdateTheCheckHandedOutDropsIt) {
    serve_feed("3.0.11", signature);
    Updater updater(config);
    const Result<json> r = run_task(updater.check());
    ASSERT_TRUE(r.ok()) << r.error();
    const uint64_t rid = r.value()["rid"].get<uint64_t>();
    const CommandResult closed = CommandResult::from_done(close_update(updater, rid));
    EXPECT_TRUE(closed.ok()) << closed.error();
    EXPECT_TRUE(std::get<json>(closed.value()).is_null());
    // Gone: nothing is downloaded for it, and a second close is refused.
    const Result<void> d = run_task(updater.download_and_install(rid, nullptr));
    EXPECT_EQ(d.error(), "Unknown update: check for updates first");
    EXPECT_EQ(server->requests.size(), 1);
    EXPECT_EQ(close_update(updater, rid).error(), "resource id " + std::to_string(rid) + " is invalid");
    EXPECT_EQ(read_file(exe), QByteArray("#!/bin/sh\necho old version\n"));
}

// The tampered download fails verification. The old program is untouched, and install of the same
// id is refused, because nothing verified was kept.
TEST_F(UpdaterE2E, RefusesTamperedPackageAndKeepsOldProgram) {
    serve_feed("3.0.11", signature);
    QByteArray tampered = package;
    tampered[20] = 'Y';
    server->routes["/download/pkg"] = TestRoute{200, "application/octet-stream", tampered, 2};
    Updater updater(config);
    Result<json> r = run_task(updater.check());
    ASSERT_TRUE(r.ok()) << r.error();
    auto events = std::make_shared<RecordingChannel>();
    Result<void> d = run_task(updater.download_and_install(r.value()["rid"].get<uint64_t>(), events));
    ASSERT_FALSE(d.ok());
    EXPECT_NE(QString::fromStdString(d.error()).toLower().indexOf("signature"), -1) << d.error();
    EXPECT_EQ(read_file(exe), QByteArray("#!/bin/sh\necho old version\n"));
    // Install without a verified download is refused too.
    EXPECT_FALSE(run_task(updater.install(r.value()["rid"].get<uint64_t>())).ok());
}

// A package over the size cap, an error answer or a package that stops
// arriving fails the download with its own text, and the old program stays.
TEST_F(UpdaterE2E, DownloadFailuresKeepTheOldProgram) {
    struct Case {
        const char *what;
        qint64 cap;
        TestRoute route;
        std::string error_start;
        std::string error_part;
        int idle_ms = 60000;
    } cases[] = {
        {"over the cap", package.size() - 1, {200, "application/octet-stream", package, 4},
         "Update download failed: the package is larger than allowed", ""},
        {"over the cap in one piece", 1000, {200, "application/octet-stream", package, 1},
         "Update download failed: the package is larger than allowed", ""},
        {"server error", package.size(), {500, "text/plain", "oops", 1}, "Update download failed: ",
         "server replied"},
        {"stalls in the middle", package.size(), {200, "application/octet-stream", package, 1, true},
         "Update download failed: operation timed out", "", 1000},
    };
    for (const auto &c : cases) {
        serve_feed("3.0.11", signature);
        SelfUpdateConfig capped = config;
        capped.limits.max_package_bytes = c.cap;
        capped.limits.download_idle = std::chrono::milliseconds(c.idle_ms);
        Updater updater(capped);
        const Result<json> r = run_task(updater.check());
        ASSERT_TRUE(r.ok()) << r.error();
        server->routes["/download/pkg"] = c.route;
        const Result<void> d = run_task(updater.download_and_install(r.value()["rid"].get<uint64_t>(), nullptr));
        EXPECT_FALSE(d.ok()) << c.what;
        // rfind(x, 0) == 0 tests that the error starts with `error_start`. An empty `error_part`
        // is always found.
        EXPECT_EQ(d.error().rfind(c.error_start, 0), 0u) << c.what << ": " << d.error();
        EXPECT_NE(d.error().find(c.error_part), std::string::npos) << c.what << ": " << d.error();
        EXPECT_EQ(read_file(exe), QByteArray("#!/bin/sh\necho old version\n")) << c.what;
    }
}

// A 204 reply means no update and gives null, not an error. An offer equal to the running version,
// older than it, or a pre-release of it (3.0.10-rc.1 < 3.0.10) also gives null. A 500 reply fails
// the check.
TEST_F(UpdaterE2E, NoUpdateCases) {
    Updater updater(config);
    server->routes["/api/version/desktop"] = TestRoute{204, "", {}};
    Result<json> r = run_task(updater.check());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().is_null());

    for (const char *v : {"3.0.10", "3.0.9", "3.0.10-rc.1"}) {
        serve_feed(v, signature);
        r = run_task(updater.check());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r.value().is_null()) << v;
    }

    server->routes["/api/version/desktop"] = TestRoute{500, "text/plain", "oops"};
    r = run_task(updater.check());
    EXPECT_FALSE(r.ok());
}

// The version must stand as a whole token. No digit of any script, and no stray non-ASCII byte,
// may come before it. No digit, '.', '-', '~', '+' or '_' may follow it, except a trailing period,
// white space, or a release file's suffix such as "_x86_64.AppImage" or "_arm64.tar.gz". A bare
// "_amd64" does not count. A later clean occurrence is enough, and an empty comment or empty
// version never matches.
TEST(UpdaterTrustedComment, NamesTheVersionOnlyOnItsOwn) {
    struct Case {
        const char *comment, *version;
        bool names;
    } cases[] = {
        {"kestrum-desktop 3.0.11", "3.0.11", true},
        {"timestamp:1765600000\tfile:ORLIX_3.0.11_amd64.tar.gz", "3.0.11", true},
        {"kestrum-desktop v3.0.11.", "3.0.11", true},
        {"3.0.11", "3.0.11", true},
        {"kestrum-desktop 3.1.0-beta.2 3.1.0", "3.1.0", true},
        {"kestrum-desktop 3.0.11", "3.0.1", false},
        {"kestrum-desktop 13.0.1", "3.0.1", false},
        {"kestrum-desktop 2.3.0.1", "3.0.1", false},
        {"kestrum-desktop 3.0.1.5", "3.0.1", false},
        {"kestrum-desktop 3.1.0-beta.21", "3.1.0-beta.2", false},
        {"kestrum-desktop 3.0.1-rc1", "3.0.1", false},
        {"file:ORLIX_3.0.1-beta_amd64.tar.gz", "3.0.1", false},
        // A pre-release or build mark after it: another, lower release.
        {"file:ORLIX_3.0.1-1_amd64.tar.gz", "3.0.1", false},
        {"kestrum-desktop 3.0.11-1", "3.0.11", false},
        {"kestrum-desktop 3.0.11~rc1", "3.0.11", false},
        {"kestrum-desktop 3.0.11+b", "3.0.11", false},
        {"kestrum-desktop 3.0.11_beta", "3.0.11", false},
        {"file:ORLIX_3.0.11_beta.tar.gz", "3.0.11", false},
        {"kestrum-desktop 3.0.11.5", "3.0.11", false},
        {"kestrum-desktop 3.0.11.x", "3.0.11", false},
        // A digit of another script before it continues the number.
        {"kestrum-desktop \u0663" "3.0.11", "3.0.11", false},
        {"kestrum-desktop \u0969" "3.0.11", "3.0.11", false},
        {"kestrum-desktop \uFF13" "3.0.11", "3.0.11", false},
        {"kestrum-desktop \xFF" "3.0.11", "3.0.11", false},
        // The end, white space or a release file's own suffix after it.
        {"kestrum-desktop 3.0.11\thashed", "3.0.11", true},
        {"kestrum-desktop 3.0.11 (stable)", "3.0.11", true},
        {"kestrum-desktop \u0663 3.0.11", "3.0.11", true},
        {"file:ORLIX_3.0.11_x86_64.AppImage", "3.0.11", true},
        {"file:ORLIX_3.0.11_arm64.tar.gz", "3.0.11", true},
        {"file:ORLIX_3.0.11_amd64", "3.0.11", false},
        {"kestrum-desktop 3.0.11-1 then 3.0.11", "3.0.11", true},
        {"timestamp:1765600000\tfile:ORLIX_2.0.0_amd64.tar.gz", "9.9.9", false},
        {"update package", "3.0.11", false},
        {"", "3.0.11", false},
        {"kestrum-desktop 3.0.11", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trusted_comment_names_version(c.comment, c.version), c.names) << c.comment << " / " << c.version;
}

// A validly signed package is installed only when its signed trusted comment
// names the offered version, and that version is newer than the running
// one; otherwise the refusal says why and the old program stays.
TEST_F(UpdaterE2E, RefusesSignedPackagesNotNamingTheOfferedNewerVersion) {
    const QByteArray old_program("#!/bin/sh\necho old version\n");
    struct Case {
        const char *what, *running, *offered, *comment;
        const char *outcome;  // "installed", "refused" or "no update"
    } cases[] = {
        {"old signed build offered as newer", "3.0.10", "9.9.9", "kestrum-desktop 2.0.0", "refused"},
        {"comment naming no version", "3.0.10", "3.0.11", "update package", "refused"},
        {"comment naming a longer number", "3.0.0", "3.0.1", "kestrum-desktop 3.0.11", "refused"},
        {"comment naming a number ending in it", "3.0.10", "3.0.11",
         "timestamp:1765600000\tfile:ORLIX_13.0.11_amd64.tar.gz", "refused"},
        {"comment naming a pre-release of it", "3.0.10", "3.0.11", "kestrum-desktop 3.0.11-1", "refused"},
        {"comment naming a build under test", "3.0.10", "3.0.11", "kestrum-desktop 3.0.11~rc1", "refused"},
        {"comment naming it after a foreign digit", "3.0.10", "3.0.11", "kestrum-desktop \u0663" "3.0.11", "refused"},
        {"offered version not newer", "3.0.10", "3.0.10", "kestrum-desktop 3.0.10", "no update"},
        {"older version offered", "3.0.10", "3.0.9", "kestrum-desktop 3.0.9", "no update"},
        {"file name in the comment", "3.0.10", "3.0.11", "timestamp:1765600000\tfile:ORLIX_3.0.11_amd64.tar.gz",
         "installed"},
    };
    // Each case resets the program and re-signs the same package with that case's comment. The
    // running version is set per case, so "not newer" offers end at the check.
    for (const auto &c : cases) {
        write_file(exe, old_program);
        const std::string sig = sign(dir.path(), "feed", dir.path() + "/pkg", false, c.comment);
        ASSERT_FALSE(sig.empty()) << c.what;
        serve_feed(c.offered, sig);
        SelfUpdateConfig running = config;
        running.current_version = c.running;
        Updater updater(running);
        const Result<json> r = run_task(updater.check());
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        if (std::string_view(c.outcome) == "no update") {
            EXPECT_TRUE(r.value().is_null()) << c.what;
            EXPECT_EQ(read_file(exe), old_program) << c.what;
            continue;
        }
        ASSERT_TRUE(r.value().is_object()) << c.what;
        const Result<void> d = run_task(updater.download_and_install(r.value()["rid"].get<uint64_t>(), nullptr));
        if (std::string_view(c.outcome) == "installed") {
            EXPECT_TRUE(d.ok()) << c.what << ": " << d.error();
            EXPECT_EQ(read_file(exe), package) << c.what;
            continue;
        }
        EXPECT_FALSE(d.ok()) << c.what;
        // A valid signature whose comment does not name the offered version is refused with this
        // exact text.
        EXPECT_EQ(d.error(), std::string("Update refused: the signature's trusted comment does not name version ") +
                               c.offered + "; the package may be an older build")
            << c.what;
        EXPECT_EQ(read_file(exe), old_program) << c.what;
        // Nor can it be installed afterwards.
        EXPECT_FALSE(run_task(updater.install(r.value()["rid"].get<uint64_t>())).ok()) << c.what;
    }
}

// The plain-http endpoint is refused with a message that mentions https. A feed served over https
// whose package url is plain http also fails the check.
TEST_F(UpdaterE2E, RefusesPlainHttp) {
    SelfUpdateConfig c = config;
    c.endpoint = "http://127.0.0.1:9/api/version/desktop";
    Updater updater(c);
    Result<json> r = run_task(updater.check());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("https"), std::string::npos);

    // A feed that points the package at plain http is refused as well.
    json feed = {{"version", "9.0.0"}, {"url", "http://127.0.0.1:9/pkg"}, {"signature", signature}};
    server->routes["/api/version/desktop"] = TestRoute{200, "application/json", QByteArray::fromStdString(feed.dump())};
    Updater u2(config);
    r = run_task(u2.check());
    EXPECT_FALSE(r.ok());
}

// A program the system's package manager installed is never replaced by the
// self-update: the check names the new version and the package manager as
// the way to take it, nothing is downloaded, and the program stays as it was.
TEST_F(UpdaterE2E, SystemPackageInstallIsToldToUseThePackageManager) {
    // The folder mimics a dpkg info directory. Each .list file holds the paths a package
    // installed, and unrelated.list must not match.
    const QString db = dir.path() + "/dpkg-info";
    QDir().mkpath(db);
    write_file(db + "/unrelated.list", "/.\n/usr\n/usr/bin/something-else\n");
    // The launcher path a user starts (a link) and the file dpkg lists.
    const QString link = dir.path() + "/bin-link";
    ASSERT_TRUE(QFile::link(exe, link));
    const QByteArray old_program = read_file(exe);

    struct Case {
        const char *what;
        QString list_name;
        QString target;
    } cases[] = {
        {"listed as the program's own path", "kestrum-desktop.list", exe},
        {"started through a link to a listed file", "kestrum-desktop.list", link},
        {"listed under an architecture-qualified name", "kestrum-desktop:amd64.list", exe},
    };
    // In each case the program is listed once, under its own path, reached through a link, or in
    // an architecture-qualified list name. The check must fail, naming the new version, the
    // package manager, apt and the package. Only the feed request goes out, and both the program
    // and the link stay as they were.
    for (const auto &c : cases) {
        QFile::remove(db + "/kestrum-desktop.list");
        QFile::remove(db + "/kestrum-desktop:amd64.list");
        write_file(db + "/" + c.list_name, "/.\n/usr\n/usr/bin\n" + exe.toUtf8() + "\n");
        serve_feed("3.0.11", signature);
        SelfUpdateConfig cfg = config;
        cfg.install_path = c.target;
        cfg.package_db_dir = db;
        Updater updater(cfg);
        server->requests.clear();
        Result<json> r = run_task(updater.check());
        ASSERT_FALSE(r.ok()) << c.what;
        for (const char *part : {"3.0.11", "package manager", "apt", "kestrum-desktop"})
            EXPECT_NE(r.error().find(part), std::string::npos) << c.what << ": " << r.error();
        EXPECT_EQ(server->requests.size(), 1) << c.what << ": only the check went out";
        EXPECT_EQ(read_file(exe), old_program) << c.what;
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << c.what;
    }
}

// A copy that became package-managed after the check (or a download made by
// an older copy) is refused at the download and again at the install.
TEST_F(UpdaterE2E, DownloadAndInstallRefuseSystemPackageToo) {
    // Two checks give two ids, and the second is downloaded while no package lists the program.
    // Listing it afterwards makes the first id's download fail before any event or request, and
    // the second id's install fail too, with nothing left behind.
    serve_feed("3.0.11", signature);
    const QString db = dir.path() + "/dpkg-info";
    QDir().mkpath(db);
    SelfUpdateConfig cfg = config;
    cfg.package_db_dir = db;
    Updater updater(cfg);

    Result<json> r = run_task(updater.check());
    ASSERT_TRUE(r.ok()) << r.error();
    const uint64_t first = r.value()["rid"].get<uint64_t>();
    r = run_task(updater.check());
    ASSERT_TRUE(r.ok()) << r.error();
    const uint64_t second = r.value()["rid"].get<uint64_t>();
    ASSERT_TRUE(run_task(updater.download(second, nullptr)).ok());
    const qsizetype requests = server->requests.size();

    write_file(db + "/kestrum-desktop.list", exe.toUtf8() + "\n");
    auto events = std::make_shared<RecordingChannel>();
    Result<void> d = run_task(updater.download_and_install(first, events));
    ASSERT_FALSE(d.ok());
    EXPECT_NE(d.error().find("package manager"), std::string::npos) << d.error();
    EXPECT_TRUE(events->messages.empty());
    EXPECT_EQ(server->requests.size(), requests) << "nothing downloaded";

    Result<void> i = run_task(updater.install(second));
    ASSERT_FALSE(i.ok());
    EXPECT_NE(i.error().find("package manager"), std::string::npos) << i.error();
    EXPECT_EQ(read_file(exe), QByteArray("#!/bin/sh\necho old version\n"));
    EXPECT_EQ(QDir(dir.path() + "/app").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A program in a folder this user cannot write (a system-wide install that no
// package lists) hears of the update with the reason it cannot be installed.
TEST_F(UpdaterE2E, UnwritableInstallIsToldBeforeDownload) {
    // Root can write a read-only folder, so the refusal could not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
    serve_feed("3.0.11", signature);
    const QString folder = dir.path() + "/app";
    // The program's folder becomes read and search only. Permissions are restored before the
    // assertions, because a failing ASSERT returns early and the temporary folder could not be
    // removed otherwise.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    Updater updater(config);
    Result<json> r = run_task(updater.check());
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("may not replace"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("package manager"), std::string::npos) << r.error();
    EXPECT_EQ(server->requests.size(), 1);
    EXPECT_EQ(read_file(exe), QByteArray("#!/bin/sh\necho old version\n"));
}

// A feed far larger than any real one is refused once it passes its cap,
// in bounded memory.
TEST_F(UpdaterE2E, HugeFeedIsRefusedInBoundedMemory) {
    // The feed endpoint is a bulk https route serving far more data than any feed. The check must
    // stop at the 1 MiB feed cap, and process memory must grow by under 60 MiB while it runs.
    BulkServer bulk(dir.path() + "/cert.pem", dir.path() + "/key.pem");
    ASSERT_TRUE(bulk.ok());
    config.endpoint = bulk.url("/bytes/1073741824", "https");
    Updater updater(config);
    test_peak::Watch watch;
    Result<json> r = run_task(updater.check());
    watch.print("1 GiB feed");
    EXPECT_LT(watch.grown_mib(), 60.0);
    EXPECT_EQ(r.error(), "Update check failed: the update feed is larger than 1 MiB");
}

// A feed that never arrives whole ends the check with what cut it short,
// however slowly it comes: a trickle that always moves a byte before the
// transfer time-out still meets the whole check's deadline.
TEST_F(UpdaterE2E, AFeedThatNeverArrivesWholeEndsTheCheck) {
    struct Case {
        const char *name;
        bool stall_in_body;
        int piece_interval_ms;
    };
    const Case cases[] = {
        {"trickles a piece every 100 ms", false, 100},
        {"stops in the middle", true, 0},
    };
    // The trickle case sends one byte per piece every 100 ms, so the 500 ms idle limit never fires
    // and only the 1500 ms deadline ends it. The stall case stops mid-body and trips the idle
    // limit. Both must report the same timeout.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve_feed("3.0.11", signature);
        TestRoute &feed = server->routes["/api/version/desktop"];
        feed.stall_in_body = c.stall_in_body;
        if (c.piece_interval_ms > 0) {
            feed.pieces = int(feed.body.size());
            feed.piece_interval_ms = c.piece_interval_ms;
        }
        config.limits.check_idle = std::chrono::milliseconds(500);
        config.limits.check_deadline = std::chrono::milliseconds(1500);
        Updater updater(config);
        Result<json> r = run_task(updater.check());
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Update check failed: operation timed out");
    }
}

// A package that trickles in, always moving a byte before the idle limit,
// still ends at the whole download's deadline; nothing of it is kept, and
// the old program stays.
TEST_F(UpdaterE2E, AComingPackageThatNeverEndsMeetsTheDownloadDeadline) {
    // The idle limit is 500 ms and the deadline 1500 ms. Pieces come every 100 ms, so only the
    // deadline can end the transfer. Started arrives but Finished never does. Install then reports
    // nothing verified, and no partial file remains beside the program.
    serve_feed("3.0.11", signature);
    config.limits.download_idle = std::chrono::milliseconds(500);
    config.limits.download_deadline = std::chrono::milliseconds(1500);
    Updater updater(config);
    const Result<json> r = run_task(updater.check());
    ASSERT_TRUE(r.ok()) << r.error();
    const uint64_t rid = r.value()["rid"].get<uint64_t>();
    // 2000 pieces of 100 bytes, one every 100 ms: about 200 s in all.
    TestRoute &pkg = server->routes["/download/pkg"];
    pkg.pieces = 2000;
    pkg.piece_interval_ms = 100;
    auto events = std::make_shared<RecordingChannel>();
    const Result<void> d = run_task(updater.download_and_install(rid, events));
    EXPECT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "Update download failed: operation timed out");
    // Some of it came, and none of it counts.
    ASSERT_FALSE(events->messages.empty());
    EXPECT_EQ(events->messages.front()["event"], "Started");
    for (const json &m : events->messages) EXPECT_NE(m["event"], "Finished");
    EXPECT_EQ(run_task(updater.install(rid)).error(), "The update has not been downloaded and verified yet");
    EXPECT_EQ(read_file(exe), QByteArray("#!/bin/sh\necho old version\n"));
    EXPECT_EQ(QDir(dir.path() + "/app").entryList(QDir::Files | QDir::Hidden).size(), 1);
}
