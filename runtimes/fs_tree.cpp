#include "runtimes/fs_tree.h"

#include "runtimes/agent_files.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

std::optional<std::string> list_dir(const QByteArray &dir, std::vector<QByteArray> &names) {
    DIR *d = ::opendir(dir.constData());
    if (!d) return errno_text(errno);
    errno = 0;
    while (struct dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err) return errno_text(err);
    return std::nullopt;
}

std::optional<std::string> copy_file(const QByteArray &from, const QByteArray &to, mode_t mode) {
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno_text(errno);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return errno_text(err);
    }
    std::optional<std::string> error;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno_text(errno);
            break;
        }
        if (n == 0) break;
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
    if (!error && ::fchmod(out, mode & 0777) != 0) error = errno_text(errno);
    ::close(in);
    if (::close(out) != 0 && !error) error = errno_text(errno);
    return error;
}

bool inside(const QString &path, const QString &root) {
    return !root.isEmpty() && (path == root || path.startsWith(root + "/"));
}

std::optional<std::string> copy_tree(const QString &source, const QString &target, QStringList &stack,
                                     const QString &target_root) {
    const QString canon = canonical_path(source);
    if (stack.contains(canon) || inside(canon, target_root)) return errno_text(ELOOP);
    stack.push_back(canon);
    if (auto e = make_dirs(target)) return e;
    const QByteArray src = QFile::encodeName(source);
    std::vector<QByteArray> names;
    if (auto e = list_dir(src, names)) return e;
    for (const QByteArray &name : names) {
        const QByteArray from = src + "/" + name;
        const QString to = target + "/" + QFile::decodeName(name);
        struct stat st {};
        if (::stat(from.constData(), &st) != 0) return errno_text(errno);
        if (S_ISDIR(st.st_mode)) {
            if (auto e = copy_tree(QFile::decodeName(from), to, stack, target_root)) return e;
        } else if (auto e = copy_file(from, QFile::encodeName(to), st.st_mode)) {
            return e;
        }
    }
    stack.pop_back();
    return std::nullopt;
}

}  // namespace

QString canonical_path(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

std::optional<std::string> copy_dir_recursive(const QString &source, const QString &target) {
    if (auto e = make_dirs(target)) return e;
    QStringList stack;
    return copy_tree(source, target, stack, canonical_path(target));
}

std::optional<std::string> remove_tree(const QString &path) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) return errno_text(errno);
    if (S_ISDIR(st.st_mode)) {
        std::vector<QByteArray> names;
        if (auto e = list_dir(p, names)) return e;
        for (const QByteArray &name : names)
            if (auto e = remove_tree(QFile::decodeName(p + "/" + name))) return e;
        if (::rmdir(p.constData()) != 0) return errno_text(errno);
        return std::nullopt;
    }
    if (::unlink(p.constData()) != 0) return errno_text(errno);
    return std::nullopt;
}
