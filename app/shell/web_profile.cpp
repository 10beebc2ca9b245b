/*
 * Builds the app's named web profile and tears it down. create_app_profile first makes the base,
 * storage and cache folders private, then points the profile at them, installs the app's scheme
 * handler and stops local content from reading file URLs. close_app_profile deletes the profile,
 * then keeps processing events until no file of this process stays open under the storage folder
 * or the timeout passes.
 */
#include "app/shell/web_profile.h"

#include "app/shell/app_origin.h"
#include "app/shell/app_scheme.h"
#include "core/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

Result<QWebEngineProfile *> create_app_profile(QObject *parent) {
    const QString base = app_data_dir();
    const QString storage = base + QStringLiteral("/webview");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                          QStringLiteral("/kestrum-desktop/webview");
    // Folders are made before the profile exists, so a failure returns without allocating one.
    for (const QString &dir : {base, storage, cache})
        if (auto made = private_files::make_folder(dir); !made) return Failure{made.error()};

    auto *profile = new QWebEngineProfile(QStringLiteral("kestrum"), parent);
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(cache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // The handler is parented to the profile and is deleted with it.
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));
    // The page has no business with local files.
    profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    return profile;
}

namespace {

// How many files of this process are open below `dir`.
int open_files_below(const QString &dir) {
    QDir fds(QStringLiteral("/proc/self/fd"));
    int n = 0;
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(dir)) ++n;
    return n;
}

}  // namespace

void close_app_profile(QWebEngineProfile *profile, int timeout_ms) {
    if (!profile) return;
    // The trailing slash stops a sibling such as webview2 from passing the prefix test in
    // open_files_below.
    const QString storage = profile->persistentStoragePath() + QLatin1Char('/');
    delete profile;
    QElapsedTimer t;
    t.start();
    // Events run at least once, for up to 10 ms per pass, before the open files are counted.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (open_files_below(storage) > 0 && t.elapsed() < timeout_ms);
}
