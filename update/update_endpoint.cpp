/*
 * Builds the update feed address by putting the build's target name, its processor architecture
 * and a version into the placeholders of the configured endpoint.
 */
#include "update/update_endpoint.h"

#include "core/platform.h"

#include <QUrl>

QString update_target_name() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString update_arch_name() { return QString::fromStdString(platform_arch()); }

QString fill_update_endpoint(const QString &endpoint, const QString &target, const QString &arch,
                             const QString &current_version) {
    // Percent-encoding keeps a value containing "/", "?" or spaces from changing the address's
    // shape; "1.0 beta" becomes "1.0%20beta".
    auto enc = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    QString out = endpoint;
    out.replace(QLatin1String("{{target}}"), enc(target));
    out.replace(QLatin1String("{{arch}}"), enc(arch));
    out.replace(QLatin1String("{{current_version}}"), enc(current_version));
    return out;
}
