#include "app/restart_target.h"

#include <QCoreApplication>
#include <QFileInfo>

QString restart_program(const QString &appimage, const QString &executable) {
    if (!appimage.isEmpty()) {
        const QFileInfo info(appimage);
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    }
    return executable;
}

QString restart_program() {
    return restart_program(qEnvironmentVariable("APPIMAGE"), QCoreApplication::applicationFilePath());
}
