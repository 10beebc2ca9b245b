/*
 * Maps Qt's reports of kernel, CPU architecture and host name onto the server's names, renaming
 * the few that differ and answering "unknown" for an empty report.
 */
#include "core/platform.h"

#include <QString>
#include <QSysInfo>


std::string platform_os() {
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("darwin")) return "macos";
    if (kernel == QLatin1String("winnt")) return "windows";
    if (kernel.isEmpty()) return "unknown";
    return kernel.toStdString();  // "linux", "freebsd", ...
}

std::string platform_arch() {
    const QString cpu = QSysInfo::currentCpuArchitecture();
    // Qt says arm64 where the server expects aarch64; other names pass through unchanged.
    if (cpu == QLatin1String("arm64")) return "aarch64";
    if (cpu == QLatin1String("i386")) return "x86";
    if (cpu.isEmpty()) return "unknown";
    return cpu.toStdString();  // "x86_64", "arm", "riscv64", ...
}

std::string platform_hostname() {
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) return "unknown";
    return name.toStdString();
}
