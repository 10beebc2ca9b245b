#pragma once
// A private D-Bus session bus in a home folder of its own, for test programs
// that bring their own Secret Service. Set up in main(), before anything in
// the process touches D-Bus (the keychain library keeps its first bus).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

struct PrivateBus {
    QTemporaryDir home;
    qint64 pid = 0;  // the bus daemon; 0 when it did not start

    // Points HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR into `home` and
    // DBUS_SESSION_BUS_ADDRESS at a new bus daemon. With `own_services_only`
    // the bus starts no service of the system's (no desktop unlock dialog):
    // only what the test itself puts on it is there.
    void start(bool own_services_only = false) {
        const QString h = home.path();
        qputenv("HOME", h.toUtf8());
        qputenv("XDG_DATA_HOME", (h + "/.local/share").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (h + "/run").toUtf8());
        QDir().mkpath(h + "/run");
        QFile::setPermissions(h + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QStringList args{"--session", "--fork", "--print-address=1", "--print-pid=1"};
        if (own_services_only) {
            QDir().mkpath(h + "/bus-services");
            QFile conf(h + "/bus.conf");
            if (!conf.open(QIODevice::WriteOnly)) return;
            conf.write(QStringLiteral(
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
                           "<servicedir>%1/bus-services</servicedir>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                           .arg(h)
                           .toUtf8());
            conf.close();
            args[0] = "--config-file=" + h + "/bus.conf";
        }
        QProcess dbus;
        dbus.start("dbus-daemon", args);
        if (!dbus.waitForFinished(10000)) return;
        const auto lines = QString::fromUtf8(dbus.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() < 2) return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed().toUtf8());
        pid = lines[1].trimmed().toLongLong();
    }
    void stop() {
        if (pid > 0) ::kill(pid_t(pid), SIGTERM);
        pid = 0;
    }
};

// Starts gnome-keyring-daemon on the bus PrivateBus::start set up, unlocked
// with `password`, in the foreground so the test owns the daemon and can end
// it. `daemon` is set once the process is made (the caller ends it); returns
// true once the keyring owns its name on the bus.
inline bool start_unlocked_keyring(QProcess *&daemon, const QByteArray &password) {
    daemon = new QProcess();
    daemon->start("gnome-keyring-daemon", {"--unlock", "--components=secrets", "--foreground"});
    if (!daemon->waitForStarted(10000)) return false;
    daemon->write(password);
    daemon->waitForBytesWritten(5000);
    daemon->closeWriteChannel();
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        QProcess probe;
        probe.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                  "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        probe.waitForFinished(5000);
        up = probe.readAllStandardOutput().contains("boolean true");
        if (!up) QThread::msleep(100);
    }
    return up;
}

// main() of such a program: `start` brings up the bus and its services
// (not when the tests are only listed), `stop` ends them after the run.
template <typename Start, typename Stop>
int run_tests_with_services(int argc, char **argv, Start start, Stop stop) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
    if (!listing) start();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!listing) stop();
    return rc;
}
