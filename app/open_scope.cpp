#include "app/open_scope.h"

#include <QProcess>
#include <QRegularExpression>

bool url_in_open_scope(const std::string &url) {
    static const QRegularExpression re(
        QStringLiteral("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re.match(QString::fromStdString(url)).hasMatch();
}

bool open_with_system(const std::string &url, QString *error) {
#ifdef Q_OS_MACOS
    const QString opener = QStringLiteral("open");
#else
    const QString opener = qEnvironmentVariableIsSet("KESTRUM_OPENER")
                               ? qEnvironmentVariable("KESTRUM_OPENER")
                               : QStringLiteral("xdg-open");
#endif
    QProcess p;
    p.setProgram(opener);
    p.setArguments({QString::fromStdString(url)});
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    qint64 pid = 0;
    if (!p.startDetached(&pid)) {
        if (error) *error = QStringLiteral("Failed to start %1: %2").arg(opener, p.errorString());
        return false;
    }
    return true;
}
