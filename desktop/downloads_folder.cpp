#include "desktop/downloads_folder.h"

#include <QDir>
#include <QStandardPaths>

std::optional<std::string> downloads_folder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!dir.isEmpty()) return QDir::cleanPath(dir).toStdString();
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QDir::rootPath()) return std::nullopt;
    return (home + QStringLiteral("/Downloads")).toStdString();
}

std::string safe_download_name(const std::string &name) {
    std::string base = name;
    const auto sep = base.find_last_of("/\\");
    if (sep != std::string::npos) base = base.substr(sep + 1);
    std::string clean;
    for (char c : base)
        if (c != '\0') clean += c;
    // Leading dots would make a hidden file (".bashrc" in a home folder
    // that is also the download folder): they are dropped.
    clean.erase(0, clean.find_first_not_of('.'));
    if (clean.empty()) return "download";
    return clean;
}
