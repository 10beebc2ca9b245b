#pragma once
// Installing a verified update on Linux: the package is the new executable
// (or AppImage). It replaces the target file atomically; if anything fails
// the old file stays where it was.
#include <QByteArray>
#include <QString>

#include <string>

// The file an update replaces: $APPIMAGE when the program runs from an
// AppImage, else the running executable.
QString update_install_target();

// Empty on success, else the error text.
std::string install_update_package(const QByteArray &package, const QString &target);
