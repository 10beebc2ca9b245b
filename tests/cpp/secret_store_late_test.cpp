// A Secret Service that asks for a password and a user who answers after the
// store stopped waiting: every test runs in its own process against its own
// locked keyring (tests/support/fake_secret_service.py on a private bus).
#include "desktop/secret_store.h"
#include "support/coro_test.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

PrivateBus *g_bus = nullptr;
QTemporaryDir *g_home = nullptr;
QProcess *g_keyring = nullptr;
bool g_keyring_up = false;

// Starts a private session bus and the locked keyring on it.
void start_locked_keyring() {
    g_bus = new PrivateBus();
    g_bus->start();
    g_home = &g_bus->home;
    if (!g_bus->pid) return;
    const QString home = g_home->path();

    const QString ready = home + "/keyring-ready";
    g_keyring = new QProcess();
    g_keyring->start("/usr/bin/python3", {QStringLiteral(KESTRUM_TEST_SOURCE_DIR) + "/support/fake_secret_service.py",
                                          "--locked", "--ready-file", ready, "--end-bus",
                                          QString::number(g_bus->pid)});
    for (int i = 0; i < 100 && !g_keyring_up; ++i) {
        g_keyring_up = QFile::exists(ready);
        if (!g_keyring_up) QThread::msleep(50);
    }
}

// The user answers the keyring's password prompt: true = unlocks, false = Cancel.
void answer_prompt(bool unlock) {
    ::kill(pid_t(g_keyring->processId()), unlock ? SIGUSR1 : SIGUSR2);
}

int keyring_calls(const char *what) {
    g_keyring->waitForReadyRead(50);
    static QByteArray seen;
    seen += g_keyring->readAllStandardError();
    return int(seen.count(what));
}

constexpr auto kWait = std::chrono::milliseconds(400);

// A refusal (Cancel) is followed by a new try at the next call.
SecretStore::Options options(const QString &file) {
    return {QStringLiteral("ORLIX Desktop Test"), file, true, {kWait, std::chrono::milliseconds(0)}};
}

QString file_path() { return g_home->path() + "/data/secrets.json"; }

}  // namespace

// The password is typed after the store stopped waiting (or Cancel is
// pressed): nothing crashes, what was written meanwhile is kept, and the
// store goes back to the keyring once it has answered.
TEST(SecretStoreLate, AnswerAfterTheTimeOutIsHarmlessAndTheKeyringIsUsedAgain) {
    ASSERT_TRUE(g_keyring_up) << "the fake keyring did not start";
    SecretStore store(options(file_path()));

    // The keyring asks for its password; the write does not wait for it.
    ASSERT_TRUE(run_task(store.write("user:1/authToken", "tok-1")).ok());
    EXPECT_TRUE(store.waiting_for_late_answer());
    EXPECT_FALSE(store.using_fallback());
    EXPECT_EQ(secret_file::read(file_path(), "user:1/authToken").value().value_or(""), "tok-1");

    // Meanwhile nothing else waits, and no second prompt opens.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(run_task(store.write("user:1/apiKey", "key-1")).ok());
    ASSERT_TRUE(run_task(store.remove("user:1/agentToken")).ok());
    EXPECT_EQ(run_task(store.read("user:1/authToken")).value().value_or(""), "tok-1");
    auto unknown = run_task(store.read("user:1/copawToken"));
    EXPECT_FALSE(unknown.ok());
    EXPECT_LT(t.elapsed(), kWait.count());
    EXPECT_EQ(keyring_calls("call Prompt.Prompt"), 1);

    // The password comes late: no crash, and the keyring is in use again.
    answer_prompt(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.waiting_for_late_answer(); }, 5000));
    // The keyring took the late write: the file's copy goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !secret_file::entry(file_path(), "user:1/authToken").value(); }, 5000));
    EXPECT_EQ(run_task(store.read("user:1/authToken")).value().value_or(""), "tok-1");
    // What was written meanwhile moves into the keyring when read.
    for (const char *name : {"user:1/apiKey", "user:1/agentToken"}) {
        const auto first = run_task(store.read(name));
        const auto second = run_task(store.read(name));  // after the move
        EXPECT_EQ(first.value(), second.value()) << name;
        EXPECT_FALSE(secret_file::entry(file_path(), name).value()) << name;
    }
    EXPECT_EQ(run_task(store.read("user:1/apiKey")).value().value_or(""), "key-1");
    EXPECT_FALSE(run_task(store.read("user:1/agentToken")).value());
    // New secrets go to the keyring, not the file.
    ASSERT_TRUE(run_task(store.write("user:2/authToken", "tok-2")).ok());
    EXPECT_FALSE(secret_file::entry(file_path(), "user:2/authToken").value());
    EXPECT_EQ(run_task(store.read("user:2/authToken")).value().value_or(""), "tok-2");
    EXPECT_FALSE(store.using_fallback());
}

TEST(SecretStoreLate, CancelAfterTheTimeOutKeepsWhatWasWritten) {
    ASSERT_TRUE(g_keyring_up) << "the fake keyring did not start";
    SecretStore store(options(file_path()));
    ASSERT_TRUE(run_task(store.write("user:1/authToken", "tok-1")).ok());
    ASSERT_TRUE(store.waiting_for_late_answer());

    answer_prompt(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.waiting_for_late_answer(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(secret_file::read(file_path(), "user:1/authToken").value().value_or(""), "tok-1");
    EXPECT_FALSE(store.using_fallback());
    // Still there and read at once, while the keyring is asked again to
    // take it (and is not answered).
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(run_task(store.read("user:1/authToken")).value().value_or(""), "tok-1");
    EXPECT_LT(t.elapsed(), kWait.count());
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring_calls("call Prompt.Prompt") == 2; }, 5000)) << keyring_calls("call Prompt.Prompt");
}

// A store dropped while its request is still waiting for the password: the
// late answer touches nothing that is gone.
TEST(SecretStoreLate, StoreGoneBeforeTheLateAnswer) {
    ASSERT_TRUE(g_keyring_up) << "the fake keyring did not start";
    {
        SecretStore store(options(file_path()));
        ASSERT_TRUE(run_task(store.write("user:1/authToken", "tok-1")).ok());
        ASSERT_TRUE(store.waiting_for_late_answer());
    }
    answer_prompt(true);
    QTest::qWait(300);
    SecretStore again(options(file_path()));
    EXPECT_EQ(run_task(again.read("user:1/authToken")).value().value_or(""), "tok-1");
}

int main(int argc, char **argv) {
    return run_tests_with_services(argc, argv, start_locked_keyring, [] {
        if (g_keyring) {
            g_keyring->terminate();
            if (!g_keyring->waitForFinished(3000)) g_keyring->kill();
        }
        // The keyring ends the bus with itself; without one, the bus ends here.
        if (!g_keyring_up) g_bus->stop();
    });
}
