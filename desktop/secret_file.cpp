#include "desktop/secret_file.h"

#include "core/json.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/private_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One writer at a time within this process; the lock file below keeps other
// processes (another copy of the app, kestrum-cmd) out.
std::mutex g_file_mutex;

const private_files::Role kFile{"[Secrets]", "secret file"};
const private_files::Role kLock{"[Secrets]", "secret file's lock"};

// The lock every reader and writer of the file holds, across processes: an
// flock on a sibling file. Taking it gives up after a while, so a process
// that hangs while holding it stops nobody for good.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

    Result<void> take(const QString &path, std::chrono::milliseconds wait) {
        if (auto made = private_files::make_folder(QFileInfo(path).absolutePath()); !made)
            return Failure{"Failed to lock the secret file: " + made.error()};
        const QString lock_name = path + QStringLiteral(".lock");
        const QByteArray lock_path = QFile::encodeName(lock_name);
        // Anything but this user's regular file at the lock's path (a link,
        // a FIFO) is moved aside once and a new lock file made.
        for (int attempt = 0;; ++attempt) {
            fd_ = ::open(lock_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
            const int err = errno;
            struct stat st {};
            const bool usable = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
            if (usable) break;
            if (fd_ >= 0) {
                ::close(fd_);
                fd_ = -1;
            } else if (err != ELOOP && err != EISDIR && err != ENXIO) {
                log_line("[Secrets] The secret file's lock " + lock_path.toStdString() + " cannot be opened: " +
                         errno_text(err));
                return Failure{"Failed to lock the secret file: " + errno_text(err)};
            }
            if (attempt > 0) return Failure{"Failed to lock the secret file: not a regular file of this user"};
            if (auto moved = private_files::set_aside(lock_name, "it is not a regular file of this user", kLock); !moved)
                return moved;
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return done();
            const int err = errno;
            if (err != EWOULDBLOCK && err != EINTR) return Failure{"Failed to lock the secret file: " + errno_text(err)};
            if (std::chrono::steady_clock::now() >= deadline) {
                log_line("[Secrets] The secret file stayed locked by another process; gave up waiting");
                return Failure{"Failed to lock the secret file: another process holds it"};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    int fd_ = -1;
};

// Reads the file under the lock; what cannot be used is set aside and the
// store starts over with an empty file.
Result<json> load_file(const QString &path) {
    Result<std::optional<std::string>> text = private_files::read_file(path, secret_file::MAX_BYTES, kFile);
    if (!text) return Failure{"Failed to read the secret file: " + text.error()};
    if (!*text) return json::object();
    json doc = read_json(QByteArray::fromRawData((*text)->data(), qsizetype((*text)->size())));
    if (doc.is_object()) return doc;
    return private_files::set_aside(path, "it is not a JSON object", kFile).transform([] { return json::object(); });
}

// Loads the file, lets `change` edit it (false: nothing changed) and writes
// it back, all under the lock: what another process wrote meanwhile is read
// again first, so no one's names are lost. A result past the bound is
// refused; the file stays as it was.
Result<void> update_file(const QString &path, std::chrono::milliseconds lock_wait,
                         const std::function<bool(json &)> &change) {
    std::lock_guard lock(g_file_mutex);
    FileLock file_lock;
    if (auto held = file_lock.take(path, lock_wait); !held) return held;
    Result<json> loaded = load_file(path);
    if (!loaded) return Failure{std::move(loaded).error()};
    json &doc = *loaded;
    if (!change(doc)) return done();
    if (auto written = private_files::write_file(path, doc.dump(2), secret_file::MAX_BYTES, kFile); !written)
        return Failure{"Failed to write the secret file: " + written.error()};
    return done();
}

Result<json> read_whole(const QString &path, std::chrono::milliseconds lock_wait) {
    std::lock_guard lock(g_file_mutex);
    {
        // Nothing there yet: no need for a folder or a lock.
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) return json::object();
    }
    FileLock file_lock;
    if (auto held = file_lock.take(path, lock_wait); !held) return Failure{std::move(held).error()};
    return load_file(path);
}

bool entry_is(const json &doc, const std::string &name, const std::optional<std::string> &value) {
    auto it = doc.find(name);
    if (it == doc.end()) return false;
    return value ? (it->is_string() && it->get_ref<const std::string &>() == *value) : it->is_null();
}

}  // namespace

namespace secret_file {

Result<std::optional<Entry>> entry(const QString &path, const std::string &name, std::chrono::milliseconds lock_wait) {
    Result<json> doc = read_whole(path, lock_wait);
    if (!doc) return Failure{std::move(doc).error()};
    auto it = doc->find(name);
    if (it == doc->end()) return std::optional<Entry>();
    if (it->is_string()) return std::optional<Entry>(Entry{it->get<std::string>()});
    return std::optional<Entry>(Entry{std::nullopt});
}

Result<std::map<std::string, Entry>> entries(const QString &path, std::chrono::milliseconds lock_wait) {
    Result<json> doc = read_whole(path, lock_wait);
    if (!doc) return Failure{std::move(doc).error()};
    std::map<std::string, Entry> out;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        if (it->is_string()) out.emplace(it.key(), Entry{it->get<std::string>()});
        else if (it->is_null()) out.emplace(it.key(), Entry{std::nullopt});
    }
    return out;
}

Result<std::optional<std::string>> read(const QString &path, const std::string &name,
                                        std::chrono::milliseconds lock_wait) {
    Result<std::optional<Entry>> e = entry(path, name, lock_wait);
    if (!e) return Failure{std::move(e).error()};
    if (!*e) return std::optional<std::string>();
    return (*e)->value;
}

Result<void> write(const QString &path, const std::string &name, const std::optional<std::string> &value,
                   std::chrono::milliseconds lock_wait) {
    return update_file(path, lock_wait, [&](json &doc) {
        if (value) {
            if (entry_is(doc, name, value)) return false;
            doc[name] = *value;
            return true;
        }
        return doc.erase(name) > 0;
    });
}

Result<void> mark_deleted(const QString &path, const std::string &name, std::chrono::milliseconds lock_wait) {
    return update_file(path, lock_wait, [&](json &doc) {
        if (entry_is(doc, name, std::nullopt)) return false;
        doc[name] = nullptr;
        return true;
    });
}

Result<void> drop_if(const QString &path, const std::string &name, const Entry &expected,
                     std::chrono::milliseconds lock_wait) {
    return update_file(path, lock_wait, [&](json &doc) {
        if (!entry_is(doc, name, expected.value)) return false;
        doc.erase(name);
        return true;
    });
}

}  // namespace secret_file
