#pragma once
// Entry of a GUI test: a private HOME, the app's URL scheme, a QApplication
// and a system tray host (one is started with `trayer` when the display has
// none), then GoogleTest. Include from exactly one file per GUI test.
#include "app/shell/app_scheme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <cstdlib>
#include <string_view>
#include <unistd.h>

inline QProcess *g_tray_host = nullptr;

inline void ensure_tray_host() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) return;
    g_tray_host = new QProcess();
    g_tray_host->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                  QStringLiteral("--align"), QStringLiteral("right"),
                                                  QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                  QStringLiteral("--height"), QStringLiteral("24")});
    QElapsedTimer t;
    t.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

inline int run_gui_tests(int argc, char **argv) {
    // Listing the tests (done at build time, without a display) needs no app.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--gtest_list_tests") {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    // A private home: the web profile and data folders go there.
    static QTemporaryDir home;
    if (!std::getenv("KESTRUM_TEST_KEEP_HOME")) {
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    }
    if (qEnvironmentVariableIntValue("KESTRUM_TEST_NO_SANDBOX") || getuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    ensure_tray_host();
    const int rc = RUN_ALL_TESTS();
    if (g_tray_host) {
        g_tray_host->kill();
        g_tray_host->waitForFinished(2000);
    }
    home.remove();
    // Leave without tearing the web engine down piece by piece.
    std::fflush(stdout);
    std::_Exit(rc);
}
