#include "update/update_endpoint.h"

#include <QSysInfo>
#include <QUrl>

#if __has_include("core/platform.h")
#include "core/platform.h"
#define KESTRUM_HAVE_PLATFORM 1
#endif

QString update_target_name() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString update_arch_name() {
#ifdef KESTRUM_HAVE_PLATFORM
    return QString::fromStdString(platform_arch());
#endif
    const QString cpu = QSysInfo::buildCpuArchitecture();
    if (cpu == QLatin1String("x86_64")) return QStringLiteral("x86_64");
    if (cpu == QLatin1String("arm64")) return QStringLiteral("aarch64");
    if (cpu == QLatin1String("i386")) return QStringLiteral("i686");
    if (cpu == QLatin1String("arm")) return QStringLiteral("armv7");
    return cpu;
}

QString fill_update_endpoint(const QString &endpoint, const QString &target, const QString &arch,
                             const QString &current_version) {
    auto enc = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    QString out = endpoint;
    out.replace(QLatin1String("{{target}}"), enc(target));
    out.replace(QLatin1String("{{arch}}"), enc(arch));
    out.replace(QLatin1String("{{current_version}}"), enc(current_version));
    return out;
}
