#pragma once
// The app's own origin: the embedded page is served as kestrum://app/...
#include <QString>
#include <QUrl>

inline constexpr char kAppScheme[] = "kestrum";
inline constexpr char kAppHost[] = "app";

// kestrum://app/PATH for a page-relative address such as "index.html".
inline QUrl app_url(const QString &relative) {
    QUrl u;
    u.setScheme(QString::fromLatin1(kAppScheme));
    u.setHost(QString::fromLatin1(kAppHost));
    u.setPath(QLatin1Char('/') + relative);
    return u;
}

inline bool is_app_url(const QUrl &u) {
    return u.scheme() == QLatin1String(kAppScheme) && u.host() == QLatin1String(kAppHost) &&
           u.port() == -1 && u.userInfo().isEmpty();
}
