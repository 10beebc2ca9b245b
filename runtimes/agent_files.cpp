#include "runtimes/agent_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

bool is_single_path_component(const std::string &s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

static Result<void> make_dirs_impl(const QString &path, bool private_leaf) {
    const QByteArray full = QFile::encodeName(path);
    if (full.isEmpty()) return Failure{errno_text(ENOENT)};
    // Walk the components from the root; create what is missing.
    for (qsizetype i = 1; i <= full.size(); ++i) {
        if (i != full.size() && full[i] != '/') continue;
        const QByteArray part = full.left(i);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return Failure{errno_text(i == full.size() ? EEXIST : ENOTDIR)};
            continue;
        }
        if (errno != ENOENT) return Failure{errno_text(errno)};
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return Failure{errno_text(errno)};
    }
    if (private_leaf && ::chmod(full.constData(), 0700) != 0) return Failure{errno_text(errno)};
    return done();
}

Result<void> make_dirs(const QString &path) { return make_dirs_impl(path, false); }

Result<void> make_private_dirs(const QString &path) { return make_dirs_impl(path, true); }

Result<void> write_file_atomic(const QString &path, const std::string &bytes, bool secret) {
    if (secret) {
        const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
        struct stat st {};
        if (::stat(dir.constData(), &st) != 0) return Failure{errno_text(errno)};
        if ((st.st_mode & 077) != 0 && ::chmod(dir.constData(), 0700) != 0) return Failure{errno_text(errno)};
    }
    QSaveFile f(path);
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly)) return Failure{f.errorString().toStdString()};
    if (secret && ::fchmod(f.handle(), 0600) != 0) {
        const int err = errno;
        f.cancelWriting();
        return Failure{errno_text(err)};
    }
    if (f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
        const std::string err = f.errorString().toStdString();
        f.cancelWriting();
        return Failure{err};
    }
    if (!f.commit()) return Failure{f.errorString().toStdString()};
    return done();
}

std::string pretty_json(const json &value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string path_text(const QString &path) { return path.toStdString(); }

std::string quoted_path(const QString &path) {
    std::string out = "\"";
    for (char c : path.toStdString()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool path_exists(const QString &path) { return QFileInfo::exists(path); }
