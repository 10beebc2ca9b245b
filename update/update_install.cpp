/*
 * Picks the file an update replaces, reports as text why a target may not be replaced (a
 * dpkg-owned file, or one this user cannot write) without changing anything, and writes a new
 * package over the target. The write goes to a temporary file beside the target that is renamed
 * over it only after the bytes and permissions are set.
 */
#include "update/update_install.h"

#include "build_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString update_install_target() {
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    // An APPIMAGE variable that does not name an existing file is ignored, and the running
    // executable's path is used instead.
    if (!appimage.isEmpty() && QFileInfo(appimage).isFile()) return appimage;
    return QCoreApplication::applicationFilePath();
}

namespace {

// The package whose dpkg file list names one of `paths`, or empty.
QString owning_package(const QStringList &paths, const QString &package_db_dir) {
    // dpkg's lists hold one path a line; compare bytes, thousands of files.
    QList<QByteArray> wanted;
    // Paths are compared as UTF-8 bytes, so no list line has to be turned into a QString.
    for (const QString &p : paths) wanted << p.toUtf8();
    QDirIterator it(package_db_dir, {QStringLiteral("*.list")}, QDir::Files);
    while (it.hasNext()) {
        const QString list = it.next();
        QFile f(list);
        if (!f.open(QIODevice::ReadOnly)) continue;
        while (!f.atEnd()) {
            const QByteArray line = f.readLine().trimmed();
            // The first list file, in directory iteration order, that names any of the paths
            // decides the package.
            if (!wanted.contains(line)) continue;
            // NAME.list or NAME:ARCH.list
            QString name = it.fileInfo().completeBaseName();
            // completeBaseName drops only ".list"; cutting at ':' turns "foo:amd64" into "foo",
            // and a name without ':' stays whole because indexOf gives -1 and left(-1) returns the
            // full string.
            return name.left(name.indexOf(QLatin1Char(':')));
        }
    }
    return {};
}

}  // namespace

std::string update_install_blocker(const QString &target, const QString &package_db_dir) {
    const QFileInfo info(target);
    const QString canonical = info.canonicalFilePath();
    // When the target is the AppImage, the dpkg lookup is skipped.
    const bool appimage = target == qEnvironmentVariable("APPIMAGE");
    if (!appimage && !package_db_dir.isEmpty()) {
        QStringList paths{info.absoluteFilePath()};
        // The absolute and resolved paths differ when the target is reached through a symlink, and
        // both are looked up.
        if (!canonical.isEmpty() && !paths.contains(canonical)) paths << canonical;
        // With a merged /usr, dpkg may list /bin/x for /usr/bin/x and back.
        for (const QString &p : QStringList(paths)) {
            if (p.startsWith(QLatin1String("/usr/"))) paths << p.mid(4);
            else paths << QStringLiteral("/usr") + p;
        }
        const QString package = owning_package(paths, package_db_dir);
        if (!package.isEmpty())
            return "Cannot install the update: this copy of " KESTRUM_PRODUCT_NAME
                   " was installed by the system's package manager (package " +
                   package.toStdString() +
                   "). Update it with the package manager (apt): install the new " + package.toStdString() +
                   " .deb with sudo apt install, or take the update from the system's software updates.";
    }
    const QString path = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // The folder must be writable for the temporary file, and an existing file must be writable
    // too.
    if (!folder.isWritable() || (QFileInfo::exists(path) && !QFileInfo(path).isWritable()))
        return "Cannot install the update: this user may not replace " + path.toStdString() +
               ". Install the new version the way this copy was installed (for a system-wide "
               "install: as its owner, or with the system's package manager).";
    return {};
}

Result<void> install_update_package(const QByteArray &package, const QString &target) {
    if (package.isEmpty()) return Failure{"Failed to install update: the package is empty"};
    QFileInfo info(target);
    // Replace what a symlink points at, not the link.
    const QString path = info.isSymLink() ? info.canonicalFilePath() : info.absoluteFilePath();
    // A dangling symlink has an empty canonical path and stops here, before anything is written.
    if (path.isEmpty()) return Failure{"Failed to install update: the program's file was not found"};
    // A new file starts as rwxr-xr-x; an existing one keeps its permissions.
    QFileDevice::Permissions perms = QFileInfo(path).exists()
                                         ? QFileInfo(path).permissions()
                                         : QFileDevice::Permissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                                    QFileDevice::ExeOther);
    // Owner read, write and execute are always added, so an existing 0555 file becomes 0755.
    perms |= QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // QSaveFile writes a temporary file beside the target and renames it over
    // the target only on commit(); on any failure the target is untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure{"Failed to install update: " + file.errorString().toStdString()};
    if (file.write(package) != package.size()) {
        std::string e = file.errorString().toStdString();
        // Cancelling before the return discards the temporary file and leaves the target as it
        // was.
        file.cancelWriting();
        return Failure{"Failed to install update: " + e};
    }
    if (!file.setPermissions(perms)) {
        std::string e = file.errorString().toStdString();
        file.cancelWriting();
        return Failure{"Failed to install update: cannot make the new program executable: " + e};
    }
    if (!file.commit()) return Failure{"Failed to install update: " + file.errorString().toStdString()};
    return done();
}
