#include "core/private_files.h"

#include "core/log.h"
#include "core/os_error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace private_files {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

QByteArray os_name(const QString &path) { return QFile::encodeName(path); }

std::string larger_than(std::size_t max_bytes) { return "it is larger than " + std::to_string(max_bytes) + " bytes"; }

// Why the file open as `st` cannot be used; empty when it can.
std::string unusable(const struct stat &st, std::size_t max_bytes) {
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    if (st.st_uid != ::geteuid()) return "it belongs to another user";
    if (std::uint64_t(st.st_size) > max_bytes) return larger_than(max_bytes);
    return {};
}

// Reads the open file to its end, never past `max_bytes` (it may grow
// meanwhile). None when it did.
Result<std::optional<std::string>> read_bounded(int fd, std::size_t max_bytes) {
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{errno_text(errno)};
        }
        if (n == 0) break;
        text.append(buf, std::size_t(n));
        if (text.size() > max_bytes) return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(text));
}

Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t done_bytes = 0;
    while (done_bytes < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done_bytes, bytes.size() - done_bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{errno_text(errno)};
        }
        done_bytes += std::size_t(n);
    }
    return done();
}

// Writes `bytes` under a new name beside `target` and renames it over
// `target`. Nothing but a regular file may stand at `target` by then.
Result<void> replace_with(const QString &target, std::string_view bytes) {
    QByteArray temp = os_name(target + QStringLiteral(".new-XXXXXX"));
    Fd f(::mkostemp(temp.data(), O_CLOEXEC));
    if (f.fd < 0) return Failure{errno_text(errno)};
    const auto drop = [&](Failure failure) {
        ::unlink(temp.constData());
        return failure;
    };
    if (::fchmod(f.fd, 0600) != 0) return drop(Failure{errno_text(errno)});
    if (auto written = write_all(f.fd, bytes); !written) return drop(Failure{written.error()});
    if (::fsync(f.fd) != 0) return drop(Failure{errno_text(errno)});
    if (::rename(temp.constData(), os_name(target).constData()) != 0) return drop(Failure{errno_text(errno)});
    // The rename itself is kept across a crash once the folder is synced.
    Fd dir(::open(os_name(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) (void)::fsync(dir.fd);
    return done();
}

// The file a link at `path` names, when it is a regular file of this user.
Result<QString> link_target(const QString &path) {
    char resolved[PATH_MAX];
    const QByteArray name = os_name(path);
    if (::realpath(name.constData(), resolved) != nullptr) {
        struct stat st {};
        if (::stat(resolved, &st) != 0) return Failure{errno_text(errno)};
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return Failure{"it is a link to something that is not a regular file of this user"};
        return QFile::decodeName(QByteArray(resolved));
    }
    return Failure{"it is a link that leads nowhere: " + errno_text(errno)};
}

}  // namespace

Result<void> make_folder(const QString &path) {
    const QByteArray full = os_name(QFileInfo(path).absoluteFilePath());
    if (full.isEmpty()) return Failure{"no folder named"};
    const auto fail = [&](const std::string &why) { return Failure{"cannot make " + full.toStdString() + " private: " + why}; };
    // The folders above: made (0700) where missing; they may be links.
    for (qsizetype i = 1; i < full.size(); ++i) {
        if (full[i] != '/') continue;
        const QByteArray part = full.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
    }
    if (::mkdir(full.constData(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
    // The folder itself: opened without following a link, then checked and
    // made 0700 through that very handle.
    Fd dir(::open(full.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::lstat(full.constData(), &st) == 0 && S_ISLNK(st.st_mode)) return fail("it is a link");
        if (err == ENOTDIR) return fail("it is not a folder");
        return fail(errno_text(err));
    }
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0) return fail(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail("it is not a folder");
    if (st.st_uid != ::geteuid()) return fail("it belongs to another user");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.fd, 0700) != 0) return fail(errno_text(errno));
    return done();
}

int rename_without_replacing(int dir_fd, const std::string &from, const std::string &to) {
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without that rename: a hard link never replaces either.
    if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) return errno;
    ::unlinkat(dir_fd, from.c_str(), 0);
    return 0;
}

Result<void> set_aside(const QString &path, const std::string &why, const Role &role) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // A name nobody has taken, never one taken meanwhile (another process
    // may set aside the same file in the same second).
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    int err = rename_without_replacing(AT_FDCWD, os_name(path).toStdString(), os_name(aside).toStdString());
    for (int n = 2; err == EEXIST && n < 1000; ++n) {
        aside = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
        err = rename_without_replacing(AT_FDCWD, os_name(path).toStdString(), os_name(aside).toStdString());
    }
    if (err != 0) {
        if (err == ENOENT) return done();
        log_line(role.tag + " The " + role.what + " " + path.toStdString() + " cannot be used (" + why +
                 ") and could not be moved aside: " + errno_text(err));
        return Failure{"The " + role.what + " cannot be used (" + why + ") and could not be moved aside: " +
                       path.toStdString()};
    }
    log_line(role.tag + " The " + role.what + " could not be read (" + why + "); kept it as " +
             aside.toStdString());
    return done();
}

Result<std::optional<std::string>> read_file(const QString &path, std::size_t max_bytes, const Role &role,
                                             Links links) {
    const QByteArray name = os_name(path);
    const auto fail = [](const std::string &why) { return Failure{why}; };
    const auto aside = [&](const std::string &why) -> Result<std::optional<std::string>> {
        if (auto moved = set_aside(path, why, role); !moved) return Failure{moved.error()};
        return std::optional<std::string>();
    };
    struct stat seen {};
    if (::lstat(name.constData(), &seen) != 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(errno_text(errno));
    }
    QByteArray open_name = name;
    if (S_ISLNK(seen.st_mode)) {
        if (links == Links::refuse) return aside("it is a link");
        // The user's own link stays; only a regular file it names is read.
        Result<QString> target = link_target(path);
        if (!target) {
            log_line(role.tag + " The " + role.what + " " + path.toStdString() + " was not read: " + target.error());
            return Failure{target.error()};
        }
        open_name = os_name(*target);
        if (::stat(open_name.constData(), &seen) != 0) return fail(errno_text(errno));
    }
    // Nothing but a regular file is ever opened (a FIFO would block, a
    // device may act on being opened).
    if (const std::string why = unusable(seen, max_bytes); !why.empty()) {
        if (open_name != name) return fail(why);
        return aside(why);
    }
    Fd f(::open(open_name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (f.fd < 0) {
        const int err = errno;
        if (err == ENOENT) return std::optional<std::string>();
        if (err == ELOOP && open_name == name && links == Links::refuse) return aside("it is a link");
        return fail(errno_text(err));
    }
    // It may have been swapped since it was looked at.
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail(errno_text(errno));
    if (const std::string why = unusable(st, max_bytes); !why.empty()) {
        if (open_name != name) return fail(why);
        return aside(why);
    }
    Result<std::optional<std::string>> text = read_bounded(f.fd, max_bytes);
    if (!text) return fail(text.error());
    if (!*text) {
        if (open_name != name) return fail(larger_than(max_bytes));
        return aside(larger_than(max_bytes));
    }
    return text;
}

Result<void> write_file(const QString &path, std::string_view bytes, std::size_t max_bytes, const Role &role,
                        Links links) {
    const auto fail = [](const std::string &why) { return Failure{why}; };
    if (bytes.size() > max_bytes)
        return fail("it would be larger than " + std::to_string(max_bytes) + " bytes; it was left as it was");
    struct stat seen {};
    const bool there = ::lstat(os_name(path).constData(), &seen) == 0;
    if (!there && errno != ENOENT) return fail(errno_text(errno));
    QString target = path;
    if (there && S_ISLNK(seen.st_mode) && links == Links::follow) {
        Result<QString> named = link_target(path);
        if (!named) return fail(named.error());
        target = *named;
    } else if (there && !S_ISREG(seen.st_mode)) {
        // A link, FIFO, socket, device or folder: kept, under a new name.
        const std::string why = S_ISLNK(seen.st_mode)  ? "it is a link"
                                : S_ISDIR(seen.st_mode) ? "it is a folder"
                                                        : "it is not a regular file";
        if (auto moved = set_aside(path, why, role); !moved) return fail(moved.error());
    }
    if (auto replaced = replace_with(target, bytes); !replaced) return fail(replaced.error());
    return done();
}

Result<void> remove_file(const QString &path) {
    if (::unlink(os_name(path).constData()) != 0 && errno != ENOENT) return Failure{errno_text(errno)};
    return done();
}

}  // namespace private_files
