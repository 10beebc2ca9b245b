/*
 * Holds the file-system helpers the runtime commands share: a check that outside names are one
 * path component, folder creation that walks from the root making missing parts with mode 0700,
 * and reads and writes of runtime files handed to private_files with a 16 MiB bound and links
 * followed. Reads and writes name their role from the command tag (its last character dropped) and
 * the file's own name. The rest turn paths and JSON into text.
 */
#include "runtimes/agent_files.h"

#include "core/log.h"
#include "core/private_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Guards names from outside before they are joined to a folder: "skill.md" passes, "a/b" and
// "..\x" fail.
bool is_single_path_component(const std::string &s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

namespace {

// Far above any configuration, profile or skill file the app writes.
constexpr std::size_t kMaxAgentFileBytes = std::size_t(16) << 20;

}  // namespace

// Checks each prefix that ends before a '/' or at the end; for "/a/b" that is "/a" then "/a/b" (i
// starts at 1, so the root "/" alone is never checked).
static Result<void> make_dirs_impl(const QString &path) {
    const QByteArray full = QFile::encodeName(path);
    // An empty path fails as ENOENT.
    if (full.isEmpty()) return Failure{errno_text(ENOENT)};
    // Walk the components from the root; create what is missing.
    for (qsizetype i = 1; i <= full.size(); ++i) {
        if (i != full.size() && full[i] != '/') continue;
        const QByteArray part = full.left(i);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0) {
            // A non-folder in the way fails: EEXIST for the last component, ENOTDIR for a parent.
            if (!S_ISDIR(st.st_mode)) return Failure{errno_text(i == full.size() ? EEXIST : ENOTDIR)};
            continue;
        }
        // A stat failing for any reason other than absence (EACCES, say) stops the walk with that
        // error.
        if (errno != ENOENT) return Failure{errno_text(errno)};
        // EEXIST is tolerated so a folder made by another process between the stat and the mkdir
        // does not fail the walk.
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return Failure{errno_text(errno)};
    }
    return done();
}

Result<void> make_dirs(const QString &path) { return make_dirs_impl(path); }

Result<void> make_private_dirs(const QString &path) {
    // The walk sets 0700 only on folders it creates; the private_files call covers one that
    // already existed.
    if (auto made = make_dirs_impl(path); !made) return made;
    // The folder itself: never a link, this user's, 0700.
    return private_files::make_folder(path);
}

Result<void> write_file_atomic(const QString &path, const std::string &bytes, bool secret) {
    if (secret) {
        // The folder must exist already; it is made owner-only.
        const QString dir = QFileInfo(path).absolutePath();
        struct stat st {};
        // With `secret` a missing folder fails with the stat's error instead of being created.
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0) return Failure{errno_text(errno)};
        if (auto made = private_files::make_folder(dir); !made) return made;
    }
    // A runtime's configuration the user keeps as a link is followed to the
    // user's own regular file; the link stays.
    const private_files::Role role{std::string(CMD_TAG.substr(0, CMD_TAG.size() - 1)),
                                   QFileInfo(path).fileName().toStdString()};
    return private_files::write_file(path, bytes, kMaxAgentFileBytes, role, private_files::Links::follow);
}

Result<std::optional<std::string>> read_agent_file(const QString &path) {
    const private_files::Role role{std::string(CMD_TAG.substr(0, CMD_TAG.size() - 1)),
                                   QFileInfo(path).fileName().toStdString()};
    return private_files::read_file(path, kMaxAgentFileBytes, role, private_files::Links::follow);
}

std::string pretty_json(const json &value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string path_text(const QString &path) { return path.toStdString(); }

std::string quoted_path(const QString &path) {
    std::string out = "\"";
    // Escapes the UTF-8 bytes one by one: C:\x becomes "C:\\x".
    for (char c : path.toStdString()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool path_exists(const QString &path) { return QFileInfo::exists(path); }
