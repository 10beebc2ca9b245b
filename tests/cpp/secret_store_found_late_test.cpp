// A keyring that starts after the app: on a private session bus that starts
// no service by itself, the real gnome-keyring comes up while a command
// host runs. The host finds it in the same run (on the schedule of a
// refusal), reads the token it holds and moves the file's entries into it;
// a one-shot command finishes that move before it exits.
#include "core/json.h"
#include "desktop/secret_file.h"
#include "support/coro_test.h"
#include "support/private_bus.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

PrivateBus *g_bus = nullptr;
bool g_bus_up = false;

void start_bus() {
    g_bus = new PrivateBus();
    g_bus->start(/*own_services_only=*/true);
    g_bus_up = g_bus->pid > 0;
}

// The environment of the app's command host: the private bus and its home,
// no keyring yet, asked again 200 ms after it was found absent.
QProcessEnvironment host_env() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUM_SECRET_RETRY_MS", "200");
    env.remove("KESTRUM_SECRET_STORE");
    env.remove("DISPLAY");
    return env;
}

QString secrets_file() { return g_bus->home.path() + "/.local/share/kestrum-desktop/secrets.json"; }

// One `kestrum-cmd NAME ARGS`: its answer line.
json one_shot(const char *cmd, const json &args, QString *err = nullptr) {
    QProcess p;
    p.setProcessEnvironment(host_env());
    p.start(KESTRUM_CMD_PATH, {cmd, QString::fromStdString(args.dump())});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return json();
    }
    // It ends by itself, having finished what it started.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << cmd;
    if (err) *err = QString::fromUtf8(p.readAllStandardError());
    return json::parse(p.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
}

// A `kestrum-cmd --serve` kept running across the test.
struct Host {
    QProcess p;
    QByteArray out;
    int next_id = 1;

    Host() {
        p.setProcessEnvironment(host_env());
        p.start(KESTRUM_CMD_PATH, {"--serve"});
        EXPECT_TRUE(p.waitForStarted());
    }
    ~Host() {
        p.closeWriteChannel();
        if (!p.waitForFinished(20000)) p.kill();
        p.waitForFinished();
    }
    json call(const char *cmd, const json &args) {
        const int id = next_id++;
        p.write(QByteArray::fromStdString(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n"));
        json answer;
        spin_until(
            [&] {
                out += p.readAllStandardOutput();
                int nl;
                while ((nl = out.indexOf('\n')) >= 0) {
                    const json v = json::parse(out.left(nl).toStdString(), nullptr, false);
                    out.remove(0, nl + 1);
                    if (v.is_object() && v.value("id", json()) == json(id)) answer = v;
                }
                return !answer.is_null();
            },
            std::chrono::seconds(60));
        return answer;
    }
};

struct Keyring {
    QProcess *daemon = nullptr;
    bool up = false;
    Keyring() { up = start_unlocked_keyring(daemon, "test-password"); }
    ~Keyring() {
        if (!daemon) return;
        daemon->kill();
        daemon->waitForFinished(5000);
        delete daemon;
    }
};

}  // namespace

TEST(SecretStoreFoundLate, AHostFindsAKeyringThatStartsAfterItAndReadsItsToken) {
    ASSERT_TRUE(g_bus_up) << "dbus-daemon did not start";
    Host host;
    // No keyring: the file is the store, and what it lacks is none.
    EXPECT_EQ(host.call("secret_read", {{"name", "user:7/authToken"}}), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(host.call("secret_write", {{"name", "user:7/apiKey"}, {"value", "key-7"}}).value("ok", json("x")),
              json(nullptr));
    ASSERT_TRUE(secret_file::entry(secrets_file(), "user:7/apiKey").value());

    Keyring keyring;
    ASSERT_TRUE(keyring.up) << "gnome-keyring did not start";
    // Another process puts the token into the keyring.
    ASSERT_EQ(one_shot("secret_write", {{"name", "user:7/authToken"}, {"value", "tok-7"}}), (json{{"ok", nullptr}}));
    ASSERT_FALSE(secret_file::entry(secrets_file(), "user:7/authToken").value());

    // The same host reads it, once the pause after "absent" is over.
    json read;
    ASSERT_TRUE(spin_until(
        [&] {
            read = host.call("secret_read", {{"name", "user:7/authToken"}});
            if (read.value("ok", json()) == json("tok-7")) return true;
            QThread::msleep(50);
            return false;
        },
        std::chrono::seconds(20)))
        << read.dump();
    // What the file held meanwhile moves into the keyring.
    ASSERT_TRUE(spin_until([&] { return secret_file::entries(secrets_file()).value().empty(); },
                           std::chrono::seconds(20)));
    EXPECT_EQ(one_shot("secret_read", {{"name", "user:7/apiKey"}}), (json{{"ok", "key-7"}}));
}

TEST(SecretStoreFoundLate, AOneShotReadAfterTheKeyringCameBackLeavesTheFileEmpty) {
    ASSERT_TRUE(g_bus_up) << "dbus-daemon did not start";
    QString err;
    ASSERT_EQ(one_shot("secret_write", {{"name", "user:8/authToken"}, {"value", "tok-8"}}, &err),
              (json{{"ok", nullptr}}));
    ASSERT_TRUE(err.contains("[Secrets] No system credential store available")) << err.toStdString();
    ASSERT_EQ(one_shot("secret_write", {{"name", "user:8/apiKey"}, {"value", "key-8"}}), (json{{"ok", nullptr}}));
    ASSERT_EQ(secret_file::entries(secrets_file()).value().size(), 2u);

    Keyring keyring;
    ASSERT_TRUE(keyring.up) << "gnome-keyring did not start";
    EXPECT_EQ(one_shot("secret_read", {{"name", "user:8/authToken"}}), (json{{"ok", "tok-8"}}));
    // Moved before that process ended: the file is empty, the keyring has both.
    EXPECT_TRUE(secret_file::entries(secrets_file()).value().empty());
    EXPECT_EQ(one_shot("secret_read", {{"name", "user:8/apiKey"}}), (json{{"ok", "key-8"}}));
    EXPECT_EQ(one_shot("secret_read", {{"name", "user:8/authToken"}}), (json{{"ok", "tok-8"}}));
}

int main(int argc, char **argv) {
    return run_tests_with_services(argc, argv, start_bus, [] {
        if (g_bus) g_bus->stop();
    });
}
