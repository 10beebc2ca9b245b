#include "core/app_paths.h"

#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <climits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kDataFolder = ".kestrum";

// The home folder as the file system spells it; empty without one.
std::filesystem::path home_path() {
    const auto home = home_dir();
    return home ? std::filesystem::path(QFile::encodeName(*home).toStdString()) : std::filesystem::path();
}

}  // namespace

std::optional<QString> home_dir() {
    const QByteArray env = qgetenv("HOME");
    if (!env.isEmpty()) return QFile::decodeName(env);
    struct passwd pw {};
    struct passwd *res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir)
        return QFile::decodeName(QByteArray(res->pw_dir));
    return std::nullopt;
}

QString app_data_dir() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = home_dir().value_or(QString()) + QStringLiteral("/.local/share");
    const QString folder = base + QStringLiteral("/kestrum-desktop");
    // A user may keep the folder elsewhere behind a link of their own (on
    // another disk, say). Such a link is taken once, here, when it leads to
    // a folder of this user: everyone who uses the folder then uses the
    // same place and checks it as a private folder. Any other link stays
    // as it is and is refused by whoever makes the folder private.
    const QByteArray name = QFile::encodeName(folder);
    struct stat at {};
    if (::lstat(name.constData(), &at) != 0 || !S_ISLNK(at.st_mode)) return folder;
    char resolved[PATH_MAX];
    if (!::realpath(name.constData(), resolved)) return folder;
    struct stat target {};
    if (::lstat(resolved, &target) != 0 || !S_ISDIR(target.st_mode) || target.st_uid != ::getuid()) return folder;
    return QFile::decodeName(QByteArray(resolved));
}

QString kestrum_dir(const QString &home) { return home + "/" + kDataFolder; }
QString openclaw_root(const QString &home) { return kestrum_dir(home) + "/openclaw"; }
QString copaw_dir(const QString &home) { return kestrum_dir(home) + "/copaw"; }

std::string mcp_config_path() { return (home_path() / kDataFolder / "mcp-config.json").string(); }
std::string mcp_bridge_record_path() { return (home_path() / kDataFolder / "mcp-bridge-run.json").string(); }
