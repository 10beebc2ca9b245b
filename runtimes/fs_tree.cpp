/*
 * Copies and removes folder trees through POSIX calls on encoded paths, using lstat so that no
 * step follows a symbolic link. copy_dir_recursive canonicalises the source once and passes that
 * root down. copy_tree lists each folder with list_dir and classifies every entry, recursing or
 * handing it to copy_link or copy_file. Links are judged against the source root, and the target
 * root keeps the copy out of itself. remove_tree walks the same way, emptying a folder before
 * removing it. Both stop at the first error and return it.
 */
#include "runtimes/fs_tree.h"

#include "core/log.h"
#include "runtimes/agent_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Appends to names rather than replacing them. errno is reset before each readdir because a null
// return means either the end or an error, told apart only by errno. The value is saved before
// closedir can change it.
Result<void> list_dir(const QByteArray &dir, std::vector<QByteArray> &names) {
    DIR *d = ::opendir(dir.constData());
    if (!d) return Failure{errno_text(errno)};
    errno = 0;
    while (struct dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err) return Failure{errno_text(err)};
    return done();
}

Result<void> copy_file(const QByteArray &from, const QByteArray &to, mode_t mode) {
    // O_NOFOLLOW and O_NONBLOCK: the entry was a regular file when listed;
    // if it was swapped for a link or a FIFO since, nothing is followed and
    // nothing waits. fstat confirms what was opened.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return Failure{errno_text(errno)};
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return Failure{"Not a regular file"};
    }
    // A new file starts at 0600. The source's bits are applied only at the end by fchmod, which
    // also covers a file being replaced.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return Failure{errno_text(err)};
    }
    // Only the first error is kept, and the steps after it still run so that both descriptors get
    // closed.
    std::optional<std::string> error;  // the first one
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno_text(errno);
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than asked, so this resumes at done until all n bytes of the
        // block are written. EINTR retries the same write.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = errno_text(errno);
                break;
            }
            done += w;
        }
        if (error) break;
    }
    // mode & 0777 keeps the read, write and execute bits and drops the set-id and sticky bits:
    // 04755 becomes 0755.
    if (!error && ::fchmod(out, mode & 0777) != 0) error = errno_text(errno);
    ::close(in);
    // Closing the output can report a delayed write error, so it counts unless an earlier error is
    // already kept.
    if (::close(out) != 0 && !error) error = errno_text(errno);
    if (error) return Failure{*error};
    return done();
}

// Compares whole path components: root /a/b contains /a/b and /a/b/c but not /a/bc. An empty root
// contains nothing.
bool inside(const QString &path, const QString &root) {
    return !root.isEmpty() && (path == root || path.startsWith(root + "/"));
}

// A link inside the copied folder is copied as a link (made relative, so
// the copy points into the copy); a link leading out of it, or nowhere, is
// left out.
Result<void> copy_link(const QString &from, const QString &to, const QString &source_root) {
    // A link that leads nowhere resolves to an empty path, which inside() never accepts for a
    // non-empty root.
    const QString resolved = canonical_path(from);
    if (!inside(resolved, source_root)) {
        log_line(std::string(CMD_TAG) + "Skipped link " + quoted_path(from) +
                 ": it does not point inside the copied folder");
        return done();
    }
    // The relative text is taken from the link's own canonical folder. A link src/x/l to src/y/f
    // becomes ../y/f, which resolves the same way inside the copy.
    const QString link_dir = canonical_path(QFileInfo(from).path());
    const QString text = QDir(link_dir).relativeFilePath(resolved);
    const QByteArray link_path = QFile::encodeName(to);
    // Like a file, a link replaces what is already there (but not a folder).
    struct stat old {};
    // lstat rather than stat, so an existing link at the destination is itself removed, not its
    // target. A folder there stays, and symlink then fails with its error.
    if (::lstat(link_path.constData(), &old) == 0 && !S_ISDIR(old.st_mode)) ::unlink(link_path.constData());
    if (::symlink(QFile::encodeName(text).constData(), link_path.constData()) != 0) return Failure{errno_text(errno)};
    return done();
}

// Copies the folder `source` (a canonical path inside `source_root`) into
// `target`, never following a link.
Result<void> copy_tree(const QString &source, const QString &target, const QString &source_root,
                                     const QString &target_root) {
    // When the target lies inside the source, the walk reaches the target folder here and stops
    // with ELOOP. Entries listed before it are already copied by then.
    if (inside(source, target_root)) return Failure{errno_text(ELOOP)};
    if (auto e = make_dirs(target); !e) return e;
    const QByteArray src = QFile::encodeName(source);
    std::vector<QByteArray> names;
    if (auto e = list_dir(src, names); !e) return e;
    for (const QByteArray &name : names) {
        const QByteArray from = src + "/" + name;
        const QString to = target + "/" + QFile::decodeName(name);
        struct stat st {};
        // lstat classifies a link as a link, not as what it points to.
        if (::lstat(from.constData(), &st) != 0) return Failure{errno_text(errno)};
        if (S_ISDIR(st.st_mode)) {
            // Subfolder paths are built from the canonical source and names that are not links, so
            // they stay canonical as copy_tree requires.
            if (auto e = copy_tree(QFile::decodeName(from), to, source_root, target_root); !e) return e;
        } else if (S_ISLNK(st.st_mode)) {
            if (auto e = copy_link(QFile::decodeName(from), to, source_root); !e) return e;
        } else if (S_ISREG(st.st_mode)) {
            // The mode from this lstat carries the permission bits that copy_file applies.
            if (auto e = copy_file(from, QFile::encodeName(to), st.st_mode); !e) return e;
        } else {
            log_line(std::string(CMD_TAG) + "Skipped " + quoted_path(QFile::decodeName(from)) +
                     ": not a regular file, folder or link");
        }
    }
    return done();
}

}  // namespace

QString canonical_path(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

Result<void> copy_dir_recursive(const QString &source, const QString &target) {
    const QString root = canonical_path(source);
    // An empty root means the source does not exist; both that case and a non-folder give ENOTDIR.
    if (root.isEmpty() || !QFileInfo(root).isDir()) return Failure{errno_text(ENOTDIR)};
    // The target is created before it is canonicalised, since canonical_path is empty for a path
    // that does not exist yet.
    if (auto e = make_dirs(target); !e) return e;
    return copy_tree(root, target, root, canonical_path(target));
}

// lstat makes a link, even one to a folder, be unlinked itself. Only a real folder is listed and
// emptied before rmdir.
Result<void> remove_tree(const QString &path) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) return Failure{errno_text(errno)};
    if (S_ISDIR(st.st_mode)) {
        std::vector<QByteArray> names;
        if (auto e = list_dir(p, names); !e) return e;
        for (const QByteArray &name : names)
            if (auto e = remove_tree(QFile::decodeName(p + "/" + name)); !e) return e;
        if (::rmdir(p.constData()) != 0) return Failure{errno_text(errno)};
        return done();
    }
    if (::unlink(p.constData()) != 0) return Failure{errno_text(errno)};
    return done();
}
