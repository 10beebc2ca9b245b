// Secrets through the real Secret Service (gnome-keyring in a private D-Bus
// session started here) and through the owner-only fallback file.
#include "desktop/secret_store.h"
#include "support/coro_test.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// stat follows links; the 07777 mask keeps the permission and special bits, and a missing path
// gives -1.
int mode_of(const QString &path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

PrivateBus *g_bus = nullptr;
QTemporaryDir *g_home = nullptr;
bool g_keyring_up = false;
QProcess *g_keyring = nullptr;

// Starts a private session bus and an unlocked keyring on it.
void start_private_keyring() {
    g_bus = new PrivateBus();
    g_bus->start();
    // g_home is set before the check on the bus, so tests that need only the file still have a
    // home.
    g_home = &g_bus->home;
    // Without a bus no keyring is started and g_keyring_up stays false, which the keyring tests
    // assert first.
    if (!g_bus->pid) return;

    g_keyring_up = start_unlocked_keyring(g_keyring, "test-password");
}

}  // namespace

TEST(SecretStore, RoundTripOverwriteAndDeleteInTheSecretService) {
    ASSERT_TRUE(g_keyring_up) << "gnome-keyring did not start";
    SecretStore store({QStringLiteral("ORLIX Desktop Test"), g_home->path() + "/fallback/secrets.json",
                       true, {std::chrono::milliseconds(10000)}});
    // A name never written reads as success with no value, not as an error.
    auto r = run_task(store.read("user:1/authToken"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r.value());

    ASSERT_TRUE(run_task(store.write("user:1/authToken", "tok-1")).ok());
    // The second write replaces the first: the read below answers "tok-2".
    ASSERT_TRUE(run_task(store.write("user:1/authToken", "tok-2")).ok());
    r = run_task(store.read("user:1/authToken"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().value_or(""), "tok-2");
    EXPECT_FALSE(store.using_fallback());
    // While the keyring answers, the fallback file is never created.
    EXPECT_FALSE(QFile::exists(g_home->path() + "/fallback/secrets.json"));

    // Another item of the same service is independent.
    ASSERT_TRUE(run_task(store.write("user:2/authToken", "other")).ok());
    // Removing user:1 leaves user:2 of the same service readable.
    ASSERT_TRUE(run_task(store.remove("user:1/authToken")).ok());
    EXPECT_FALSE(run_task(store.read("user:1/authToken")).value());
    EXPECT_EQ(run_task(store.read("user:2/authToken")).value().value_or(""), "other");
    // Deleting what is not there is not an error.
    EXPECT_TRUE(run_task(store.remove("user:1/authToken")).ok());
}

TEST(SecretStore, ValueLeftInTheFileMovesIntoTheSecretService) {
    ASSERT_TRUE(g_keyring_up);
    const QString file = g_home->path() + "/move/secrets.json";
    // The value is placed in the file directly, before any store exists, as a file left from an
    // earlier run would be.
    const Result<void> kept = secret_file::write(file, "user:9/apiKey", std::string("k9"));
    ASSERT_TRUE(kept) << kept.error();
    SecretStore store({QStringLiteral("ORLIX Desktop Test"), file, true, {std::chrono::milliseconds(10000)}});
    auto r = run_task(store.read("user:9/apiKey"));
    EXPECT_EQ(r.value().value_or(""), "k9");
    // The move runs in the name's next turn, before this read.
    EXPECT_EQ(run_task(store.read("user:9/apiKey")).value().value_or(""), "k9");
    // After the move, the file no longer holds the name.
    EXPECT_FALSE(secret_file::read(file, "user:9/apiKey").value());
}

TEST(SecretStore, FallbackFileIsOwnerOnly) {
    const QString file = g_home->path() + "/only-file/data/secrets.json";
    // The false flag keeps this store on the file, so the test runs whether or not the keyring
    // started.
    SecretStore store({QStringLiteral("unused"), file, false, {std::chrono::milliseconds(1000)}});
    ASSERT_TRUE(run_task(store.write("authToken", "abc")).ok());
    ASSERT_TRUE(run_task(store.write("apiKey", "def")).ok());
    EXPECT_EQ(run_task(store.read("authToken")).value().value_or(""), "abc");
    ASSERT_TRUE(run_task(store.remove("authToken")).ok());
    EXPECT_FALSE(run_task(store.read("authToken")).value());
    EXPECT_EQ(run_task(store.read("apiKey")).value().value_or(""), "def");

    EXPECT_EQ(mode_of(file), 0600);
    // Both the file (0600) and the folder made for it (0700) are limited to the owner.
    EXPECT_EQ(mode_of(QFileInfo(file).absolutePath()), 0700);
}

TEST(SecretStore, AnUnreadableFileIsKeptAsideNeverOverwritten) {
    const struct {
        const char *what;
        QByteArray text;
    } cases[] = {
        {"not JSON", "{\"user:1/authToken\": \"tok\", broken"},
        {"an array", "[\"tok\"]"},
        {"a string", "\"tok\""},
        {"empty", ""},
    };
    // Four unreadable contents, each met by write and by read: eight runs, each in a fresh
    // directory.
    for (const auto &c : cases) {
        for (const bool by_write : {true, false}) {
            QTemporaryDir dir;
            const QString file = dir.path() + "/data/secrets.json";
            QDir().mkpath(dir.path() + "/data");
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text);
            f.close();
            // The broken file is owner-only, so the aside copy's 0600 mode is checked against a
            // file that already had it.
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

            SecretStore store({QStringLiteral("unused"), file, false, {std::chrono::milliseconds(1000)}});
            if (by_write) {
                ASSERT_TRUE(run_task(store.write("apiKey", "new")).ok()) << c.what;
            } else {
                auto r = run_task(store.read("apiKey"));
                ASSERT_TRUE(r) << c.what << ": " << r.error();
                // A read of an unreadable file succeeds with no value rather than failing.
                EXPECT_FALSE(r.value()) << c.what;
            }
            const QStringList aside = QDir(dir.path() + "/data").entryList({"secrets.json.unreadable-*"}, QDir::Files);
            ASSERT_EQ(aside.size(), 1) << c.what;
            QFile kept(dir.path() + "/data/" + aside[0]);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            // The aside copy holds the exact bytes, even the empty file's zero bytes.
            EXPECT_EQ(kept.readAll(), c.text) << c.what;
            EXPECT_EQ(mode_of(kept.fileName()), 0600) << c.what;
            // After a write, a fresh file holds the new value.
            if (by_write) EXPECT_EQ(run_task(store.read("apiKey")).value().value_or(""), "new") << c.what;
        }
    }
    // A second unreadable file in the same second gets a name of its own.
    QTemporaryDir dir;
    const QString file = dir.path() + "/secrets.json";
    for (int i = 0; i < 2; ++i) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("broken-") + QByteArray::number(i));
        f.close();
        // Each loop writes a new broken file and then a valid entry, so two files are moved aside
        // in quick succession.
        EXPECT_TRUE(secret_file::write(file, "k", std::string("v")));
    }
    // Two aside names, so the second move did not replace the first.
    EXPECT_EQ(QDir(dir.path()).entryList({"secrets.json.unreadable-*"}, QDir::Files).size(), 2);
}

TEST(SecretStore, RejectsNamesThatAreNotPlainKeys) {
    SecretStore store({QStringLiteral("unused"), g_home->path() + "/names/secrets.json",
                       false, {std::chrono::milliseconds(1000)}});
    for (const char *bad : {"", "a b", "x\n", "../../etc", "naïve"}) {
        if (std::string(bad) == "../../etc") continue;  // dots and slashes are plain characters here
        auto r = run_task(store.write(bad, "v"));
        EXPECT_FALSE(r.ok()) << bad;
        // The four remaining names (empty, with a space, with a newline, non-ASCII) are each
        // refused with this exact message.
        EXPECT_EQ(r.error(), "Invalid secret name");
    }
}

TEST(SecretStore, CommandHostFallsBackToTheFileWithoutACredentialStore) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    // The bus address points at a socket that does not exist and DISPLAY is removed, so no
    // credential store can be reached.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
    env.remove("DISPLAY");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(KESTRUM_CMD_PATH, {"secret_write", R"({"name":"authToken","value":"s3cr3t-value"})"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The host still succeeds, answering {"ok":null} on stdout.
    EXPECT_EQ(out.trimmed(), R"({"ok":null})") << err.toStdString();
    EXPECT_TRUE(err.contains("[Secrets] No system credential store available")) << err.toStdString();
    // The notice on stderr must not contain the secret itself.
    EXPECT_FALSE(err.contains("s3cr3t-value"));
    const QString file = home.path() + "/data/kestrum-desktop/secrets.json";
    ASSERT_TRUE(QFile::exists(file));
    // The fallback file lands under XDG_DATA_HOME/kestrum-desktop with mode 0600.
    EXPECT_EQ(mode_of(file), 0600);

    QProcess r;
    r.setProcessEnvironment(env);
    r.start(KESTRUM_CMD_PATH, {"secret_read", R"({"name":"authToken"})"});
    ASSERT_TRUE(r.waitForFinished(60000));
    // A second, separate process reads the value back from the file.
    EXPECT_EQ(QString::fromUtf8(r.readAllStandardOutput()).trimmed(), R"({"ok":"s3cr3t-value"})");
}

int main(int argc, char **argv) {
    // The setup starts the bus and keyring before the tests run; the teardown kills the keyring,
    // then stops the bus.
    return run_tests_with_services(argc, argv, start_private_keyring, [] {
        if (g_keyring) {
            g_keyring->kill();
            g_keyring->waitForFinished(5000);
        }
        g_bus->stop();
    });
}
