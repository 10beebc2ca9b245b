// The program a restart starts: the AppImage when the app runs from one.
#include "app/restart_target.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

// restart_program picks the AppImage path only when it names an existing executable file; every
// other case expects exe. The cases cover an empty path (not started from an AppImage), a file
// that no longer exists, a file without execute permission and a directory.
TEST(RestartTarget, TheAppImageWhenItIsAnExecutableFile) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    write_file(base + "/Kestrum.AppImage", "#!/bin/sh\n", true);
    write_file(base + "/plain.txt", "text");
    std::filesystem::create_directories(base + "/folder");
    // The fallback is expected to come back exactly as given, whether or not this path exists.
    const QString exe = QStringLiteral("/tmp/.mount_Kestrum/usr/bin/kestrum-desktop");
    const QString image = QString::fromStdString(base + "/Kestrum.AppImage");
    struct C { QString appimage; QString expected; };
    for (const auto &c : std::vector<C>{
             {image, image},
             {QString(), exe},                                         // not started from an AppImage
             {QString::fromStdString(base + "/gone.AppImage"), exe},  // moved away meanwhile
             {QString::fromStdString(base + "/plain.txt"), exe},      // not executable
             {QString::fromStdString(base + "/folder"), exe},
         })
        EXPECT_EQ(restart_program(c.appimage, exe), c.expected) << c.appimage.toStdString();
}

// With no arguments, restart_program reads APPIMAGE from the environment, and when it is unset it
// returns QCoreApplication::applicationFilePath().
TEST(RestartTarget, ReadsTheAppImageVariable) {
    QTemporaryDir dir;
    const std::string image = dir.path().toStdString() + "/Kestrum.AppImage";
    write_file(image, "#!/bin/sh\n", true);
    {
        // The inner scope keeps this setting away from the second check below.
        ScopedEnv env("APPIMAGE", image);
        EXPECT_EQ(restart_program(), QString::fromStdString(image));
    }
    // std::nullopt leaves APPIMAGE unset for the rest of the test, so the fallback applies.
    ScopedEnv env("APPIMAGE", std::nullopt);
    EXPECT_EQ(restart_program(), QCoreApplication::applicationFilePath());
}
