#pragma once
// Installing a verified update on Linux: the package is the new executable
// (or AppImage). It replaces the target file atomically; if anything fails
// the old file stays where it was.
#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <string>

// The file an update replaces: $APPIMAGE when the program runs from an
// AppImage, else the running executable.
QString update_install_target();

// Where dpkg records the files of each installed package (NAME.list).
inline constexpr const char *DPKG_INFO_DIR = "/var/lib/dpkg/info";

// Empty when an update may replace `target`, else the error text. A program
// that the system's package manager installed (listed in a NAME.list under
// `package_db_dir`) is updated only through the package manager: replacing
// its one file would leave the rest of the package behind and out of step
// with the package database. A program this user cannot replace is refused
// as well. An AppImage is never a system package.
std::string update_install_blocker(const QString &target, const QString &package_db_dir);

Result<void> install_update_package(const QByteArray &package, const QString &target);
