// The real gnome-keyring, locked, refusing at once: with no unlock dialog to
// show, and with a dialog the user cancels (Escape). A refusal says nothing
// of the value: a write is kept in the owner-only file, a read stays
// unknown, a delete is kept as "deleted"; once the keyring is unlocked every
// entry of the file moves into it and the file keeps none of them.
#include "desktop/secret_store.h"
#include "support/coro_test.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

PrivateBus *g_bus = nullptr;
QProcess *g_keyring = nullptr;
bool g_keyring_up = false;

const QString kService = QStringLiteral("ORLIX Desktop Test");
const char *const kPassword = "test-password";

QString control_script() { return QStringLiteral(KESTRUM_TEST_SOURCE_DIR) + "/support/keyring_control.py"; }

// A bus that starts no desktop service (so no unlock dialog can be shown)
// and an unlocked gnome-keyring on it.
void start_keyring() {
    g_bus = new PrivateBus();
    g_bus->start(true);
    if (!g_bus->pid) return;
    g_keyring_up = start_unlocked_keyring(g_keyring, kPassword);
}

bool control(const QStringList &args) {
    QProcess p;
    p.start("/usr/bin/python3", QStringList{control_script()} + args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What the keyring itself holds under `name` (asked while unlocked).
std::optional<std::string> keyring_value(const std::string &name) {
    QProcess p;
    p.start("secret-tool", {"lookup", "user", QString::fromStdString(name), "server", kService});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return std::nullopt;
    return p.readAllStandardOutput().toStdString();
}

// The desktop's unlock dialog, answered with Cancel every time.
struct CancellingPrompter {
    QProcess p;
    bool start() {
        const QString ready = g_bus->home.path() + "/prompter-ready";
        QFile::remove(ready);
        p.start("/usr/bin/python3", {control_script(), "prompter", "--ready-file", ready});
        return QTest::qWaitFor([&] { return QFile::exists(ready); }, 10000);
    }
    int cancelled() {
        p.waitForReadyRead(50);
        seen += p.readAllStandardError();
        return int(seen.count("prompt cancelled"));
    }
    ~CancellingPrompter() {
        p.terminate();
        if (!p.waitForFinished(3000)) p.kill();
    }
    QByteArray seen;
};

int mode_of(const QString &path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

}  // namespace

TEST(SecretStoreLocked, ARefusalIsNoAnswerAndEverythingMovesIntoTheKeyringOnceUnlocked) {
    ASSERT_TRUE(g_keyring_up) << "gnome-keyring did not start";
    for (const bool with_dialog : {false, true}) {
        SCOPED_TRACE(with_dialog ? "the unlock dialog is cancelled" : "no unlock dialog can be shown");
        const QString file = g_bus->home.path() + (with_dialog ? "/cancelled" : "/no-dialog") + "/secrets.json";
        // Asked again at once after a refusal, so the test needs no pause.
        SecretStore store({kService, file, true, {std::chrono::milliseconds(10000), std::chrono::milliseconds(0)}});

        // Stored while the keyring is open.
        ASSERT_TRUE(run_task(store.write("user:1/authToken", "tok-1")).ok());
        ASSERT_TRUE(run_task(store.write("user:1/apiKey", "key-1")).ok());
        ASSERT_EQ(keyring_value("user:1/authToken").value_or(""), "tok-1");
        EXPECT_FALSE(QFile::exists(file));

        std::optional<CancellingPrompter> dialog;
        if (with_dialog) {
            dialog.emplace();
            ASSERT_TRUE(dialog->start());
        }
        ASSERT_TRUE(control({"lock"}));

        // Each operation against the locked keyring, and what it leaves.
        const struct {
            const char *what;
            std::function<void()> run;
        } rows[] = {
            {"write: kept in the file at once",
             [&] {
                 ASSERT_TRUE(run_task(store.write("user:2/authToken", "tok-2")).ok());
                 EXPECT_EQ(secret_file::read(file, "user:2/authToken").value().value_or(""), "tok-2");
                 EXPECT_EQ(mode_of(file), 0600);
             }},
            {"read: unknown, never \"no value\"",
             [&] {
                 auto r = run_task(store.read("user:1/authToken"));
                 EXPECT_FALSE(r.ok()) << (r.ok() && r.value() ? *r.value() : std::string("none"));
                 EXPECT_FALSE(secret_file::entry(file, "user:1/authToken").value());
             }},
            {"delete: kept in the file as deleted",
             [&] {
                 ASSERT_TRUE(run_task(store.remove("user:1/apiKey")).ok());
                 auto e = secret_file::entry(file, "user:1/apiKey").value();
                 ASSERT_TRUE(e);
                 EXPECT_FALSE(e->value);
             }},
        };
        for (const auto &row : rows) {
            SCOPED_TRACE(row.what);
            row.run();
            EXPECT_TRUE(store.refused());
            EXPECT_FALSE(store.using_fallback());
        }
        if (dialog) {
            EXPECT_GE(dialog->cancelled(), 1);
        }

        // Unlocked: the next call reaches the keyring, and the file's
        // entries all move into it, also those nobody reads.
        ASSERT_TRUE(control({"unlock", kPassword}));
        EXPECT_EQ(run_task(store.read("user:1/authToken")).value().value_or(""), "tok-1");
        ASSERT_TRUE(QTest::qWaitFor([&] { return secret_file::entries(file).value().empty(); }, 10000))
            << "the file still holds entries after the keyring took secrets again";
        EXPECT_FALSE(store.refused());
        EXPECT_EQ(keyring_value("user:2/authToken").value_or(""), "tok-2");
        EXPECT_FALSE(keyring_value("user:1/apiKey"));

        // Clean for the next row of the table.
        for (const char *name : {"user:1/authToken", "user:2/authToken"})
            ASSERT_TRUE(run_task(store.remove(name)).ok());
    }
}

// Entries an earlier run left in the file (a keyring that refused then) move
// into the keyring at its first answer, read or not.
TEST(SecretStoreLocked, EntriesLeftFromAnEarlierRunMoveAtTheFirstAnswer) {
    ASSERT_TRUE(g_keyring_up) << "gnome-keyring did not start";
    const QString file = g_bus->home.path() + "/earlier/secrets.json";
    ASSERT_TRUE(secret_file::write(file, "device-identity-v1/secretKey", std::string("device-key")));
    ASSERT_TRUE(secret_file::mark_deleted(file, "user:7/authToken"));
    SecretStore store({kService, file, true, {std::chrono::milliseconds(10000), std::chrono::milliseconds(0)}});
    ASSERT_TRUE(run_task(store.write("user:7/apiKey", "k7")).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return secret_file::entries(file).value().empty(); }, 10000));
    EXPECT_EQ(keyring_value("device-identity-v1/secretKey").value_or(""), "device-key");
    EXPECT_EQ(run_task(store.read("device-identity-v1/secretKey")).value().value_or(""), "device-key");
}

int main(int argc, char **argv) {
    return run_tests_with_services(argc, argv, start_keyring, [] {
        if (g_keyring) {
            g_keyring->kill();
            g_keyring->waitForFinished(5000);
        }
        g_bus->stop();
    });
}
