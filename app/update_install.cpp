/*
 * Chooses the file an update replaces and writes the new package over it through QSaveFile.
 * install_update_package resolves a symlinked target to the file it names. It keeps that file's
 * permissions, or 0755 when the file is absent, with owner read, write and execute forced on. It
 * returns an empty string on success, else a sentence naming the failure.
 */
#include "app/update_install.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

QString update_install_target() {
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    // An APPIMAGE that names no regular file is ignored in favour of the running executable.
    if (!appimage.isEmpty() && QFileInfo(appimage).isFile()) return appimage;
    return QCoreApplication::applicationFilePath();
}

std::string install_update_package(const QByteArray &package, const QString &target) {
    if (package.isEmpty()) return "Failed to install update: the package is empty";
    QFileInfo info(target);
    // Replace what a symlink points at, not the link.
    const QString path = info.isSymLink() ? info.canonicalFilePath() : info.absoluteFilePath();
    // canonicalFilePath is empty when a link leads nowhere, so a dangling link stops here.
    if (path.isEmpty()) return "Failed to install update: the program's file was not found";
    QFileDevice::Permissions perms = QFileInfo(path).exists()
                                         ? QFileInfo(path).permissions()
                                         : QFileDevice::Permissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                                    QFileDevice::ExeOther);
    // Forcing the owner bits keeps the new program runnable and replaceable by the next update;
    // for example, 0644 becomes 0744.
    perms |= QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // QSaveFile writes a temporary file beside the target and renames it over
    // the target only on commit(); on any failure the target is untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return "Failed to install update: " + file.errorString().toStdString();
    if (file.write(package) != package.size()) {
        std::string e = file.errorString().toStdString();
        // cancelWriting drops the temporary file, so commit is never reached and the target keeps
        // its old contents.
        file.cancelWriting();
        return "Failed to install update: " + e;
    }
    // Permissions are set on the temporary file, so the renamed file is already executable when it
    // appears.
    if (!file.setPermissions(perms)) {
        std::string e = file.errorString().toStdString();
        file.cancelWriting();
        return "Failed to install update: cannot make the new program executable: " + e;
    }
    if (!file.commit()) return "Failed to install update: " + file.errorString().toStdString();
    return {};
}
