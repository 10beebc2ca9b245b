#include "desktop/secret_store.h"

#include "core/json.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/notifier.h"
#include "core/async_mutex.h"
#include "core/runtime_thread.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <qt6keychain/keychain.h>
#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#endif

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One writer at a time within this process; the lock file below keeps other
// processes (another copy of the app, kestrum-cmd) out.
std::mutex g_file_mutex;

QString default_fallback_file() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/kestrum-desktop/secrets.json");
}

std::string errno_text(int err) { return std::strerror(err); }

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<void> ensure_folder(const QString &path) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) return Failure{"Failed to create folder for secrets: " + dir.toStdString()};
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return done();
}

// What stands at the secret file's path and cannot be used as it: a link, a
// FIFO or device, a file of another user, one past the size bound, one that
// is not a JSON object. It may still hold secrets someone can recover by
// hand: it moves aside under a new name (never overwritten, never followed)
// and the store starts over with an empty file.
Result<void> keep_aside(const QString &path, const std::string &why, const std::string &what = "secret file") {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const auto taken = [](const QString &p) {
        struct stat st {};
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0;
    };
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; taken(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return Failure{"The " + what + " cannot be read and could not be moved aside: " + path.toStdString()};
    log_line("[Secrets] The " + what + " could not be read (" + why + "); kept it as " + aside.toStdString() +
             " and started a new one");
    return done();
}

// The lock every reader and writer of the file holds, across processes: an
// flock on a sibling file. Taking it gives up after a while, so a process
// that hangs while holding it stops nobody for good.
class FileLock {
public:
    Result<void> take(const QString &path) {
        if (auto made = ensure_folder(path); !made) return made;
        const QString lock_name = path + QStringLiteral(".lock");
        const QByteArray lock_path = QFile::encodeName(lock_name);
        // Anything but this user's regular file at the lock's path (a link,
        // a FIFO) is moved aside once and a new lock file made.
        for (int attempt = 0;; ++attempt) {
            fd_.fd = ::open(lock_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            const int err = errno;
            struct stat st {};
            const bool usable = fd_.fd >= 0 && ::fstat(fd_.fd, &st) == 0 && S_ISREG(st.st_mode) &&
                                st.st_uid == ::geteuid();
            if (usable) break;
            if (fd_.fd >= 0) {
                ::close(fd_.fd);
                fd_.fd = -1;
            } else if (err != ELOOP) {
                log_line("[Secrets] The secret file's lock " + lock_path.toStdString() + " cannot be opened: " +
                         errno_text(err));
                return Failure{"Failed to lock the secret file: " + errno_text(err)};
            }
            if (attempt > 0) return Failure{"Failed to lock the secret file: not a regular file of this user"};
            if (auto moved = keep_aside(lock_name, "it is not a regular file of this user", "secret file's lock"); !moved) return moved;
        }
        const auto deadline = std::chrono::steady_clock::now() + secret_file::LOCK_WAIT;
        for (;;) {
            if (::flock(fd_.fd, LOCK_EX | LOCK_NB) == 0) return done();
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
    Fd fd_;
};

// Reads the file under the lock. It is opened only as a regular file of
// this user: never through a link, never waiting on a FIFO or device.
Result<json> load_file(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(name.constData(), &seen) != 0) {
        if (errno == ENOENT) return json::object();
        return Failure{"Failed to read secret file: " + errno_text(errno)};
    }
    if (S_ISLNK(seen.st_mode)) {
        if (auto moved = keep_aside(path, "it is a link"); !moved) return Failure{std::move(moved).error()};
        return json::object();
    }
    if (!S_ISREG(seen.st_mode)) {
        if (auto moved = keep_aside(path, "it is not a regular file"); !moved) return Failure{std::move(moved).error()};
        return json::object();
    }
    Fd f(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) {
        const int err = errno;
        if (err == ENOENT) return json::object();
        if (err == ELOOP) {
            if (auto moved = keep_aside(path, "it is a link"); !moved) return Failure{std::move(moved).error()};
            return json::object();
        }
        return Failure{"Failed to read secret file: " + errno_text(err)};
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return Failure{"Failed to read secret file: " + errno_text(errno)};
    std::string why;
    if (!S_ISREG(st.st_mode)) why = "it is not a regular file";
    else if (st.st_uid != ::geteuid()) why = "it belongs to another user";
    else if (std::uint64_t(st.st_size) > secret_file::MAX_BYTES)
        why = "it is larger than " + std::to_string(secret_file::MAX_BYTES) + " bytes";
    std::string text;
    if (why.empty()) {
        // Read to the end, never past the bound (the file may grow meanwhile).
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(f.fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Failure{"Failed to read secret file: " + errno_text(errno)};
            }
            if (n == 0) break;
            text.append(buf, std::size_t(n));
            if (text.size() > secret_file::MAX_BYTES) {
                why = "it is larger than " + std::to_string(secret_file::MAX_BYTES) + " bytes";
                break;
            }
        }
    }
    if (why.empty()) {
        json doc = read_json(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        if (doc.is_object()) return doc;
        why = "it is not a JSON object";
    }
    if (auto moved = keep_aside(path, why); !moved) return Failure{std::move(moved).error()};
    return json::object();
}

// Writes the whole file under a new name, owner-only, and puts it in place:
// a link or anything else at the path is replaced, never written through.
Result<void> store_file(const QString &path, const json &doc) {
    const auto fail = [](int err) { return Failure{"Failed to write secret file: " + errno_text(err)}; };
    QByteArray temp = QFile::encodeName(path + QStringLiteral(".new-XXXXXX"));
    Fd f(::mkstemp(temp.data()));
    if (f.fd < 0) return fail(errno);
    const auto drop = [&](int err) {
        ::unlink(temp.constData());
        return fail(err);
    };
    if (::fchmod(f.fd, 0600) != 0) return drop(errno);
    const std::string text = doc.dump(2);
    std::size_t done_bytes = 0;
    while (done_bytes < text.size()) {
        const ssize_t n = ::write(f.fd, text.data() + done_bytes, text.size() - done_bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return drop(errno);
        }
        done_bytes += std::size_t(n);
    }
    if (::fsync(f.fd) != 0) return drop(errno);
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) return drop(errno);
    return done();
}

// Loads the file, lets `change` edit it (false: nothing changed) and writes
// it back, all under the lock: what another process wrote meanwhile is read
// again first, so no one's names are lost.
Result<void> update_file(const QString &path, const std::function<bool(json &)> &change) {
    std::lock_guard lock(g_file_mutex);
    FileLock file_lock;
    if (auto held = file_lock.take(path); !held) return held;
    Result<json> loaded = load_file(path);
    if (!loaded) return Failure{std::move(loaded).error()};
    json &doc = *loaded;
    if (!change(doc)) return done();
    return store_file(path, doc);
}

Result<json> read_file(const QString &path) {
    std::lock_guard lock(g_file_mutex);
    {
        // Nothing there yet: no need for a folder or a lock.
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) return json::object();
    }
    FileLock file_lock;
    if (auto held = file_lock.take(path); !held) return Failure{std::move(held).error()};
    return load_file(path);
}

bool entry_is(const json &doc, const std::string &name, const std::optional<std::string> &value) {
    auto it = doc.find(name);
    if (it == doc.end()) return false;
    return value ? (it->is_string() && it->get_ref<const std::string &>() == *value) : it->is_null();
}

}  // namespace

namespace secret_file {

Result<std::optional<Entry>> entry(const QString &path, const std::string &name) {
    Result<json> doc = read_file(path);
    if (!doc) return Failure{std::move(doc).error()};
    auto it = doc->find(name);
    if (it == doc->end()) return std::optional<Entry>();
    if (it->is_string()) return std::optional<Entry>(Entry{it->get<std::string>()});
    return std::optional<Entry>(Entry{std::nullopt});
}

Result<std::map<std::string, Entry>> entries(const QString &path) {
    Result<json> doc = read_file(path);
    if (!doc) return Failure{std::move(doc).error()};
    std::map<std::string, Entry> out;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        if (it->is_string()) out.emplace(it.key(), Entry{it->get<std::string>()});
        else if (it->is_null()) out.emplace(it.key(), Entry{std::nullopt});
    }
    return out;
}

Result<std::optional<std::string>> read(const QString &path, const std::string &name) {
    Result<std::optional<Entry>> e = entry(path, name);
    if (!e) return Failure{std::move(e).error()};
    if (!*e) return std::optional<std::string>();
    return (*e)->value;
}

Result<void> write(const QString &path, const std::string &name, const std::optional<std::string> &value) {
    return update_file(path, [&](json &doc) {
        if (value) {
            if (entry_is(doc, name, value)) return false;
            doc[name] = *value;
            return true;
        }
        return doc.erase(name) > 0;
    });
}

Result<void> mark_deleted(const QString &path, const std::string &name) {
    return update_file(path, [&](json &doc) {
        if (entry_is(doc, name, std::nullopt)) return false;
        doc[name] = nullptr;
        return true;
    });
}

Result<void> drop_if(const QString &path, const std::string &name, const Entry &expected) {
    return update_file(path, [&](json &doc) {
        if (!entry_is(doc, name, expected.value)) return false;
        doc.erase(name);
        return true;
    });
}

}  // namespace secret_file

// One turn per name: operations on one name run in call order, different
// names do not wait for each other.
struct NameLock {
    AsyncMutex mutex;
    int users = 0;
};

struct SecretStore::Shared {
    Options options;
    bool fallback_active = false;
    // The system store has given a definite answer in this run.
    bool reached = false;
    // Requests past their time-out that have not been answered yet.
    int late_jobs = 0;
    // The system store refused its last request without saying anything of
    // the value (locked, the unlock prompt dismissed or impossible, access
    // denied, gone): it is not asked again before `refused_at` plus the
    // pause, and the file stands in meanwhile.
    bool refusing = false;
    std::chrono::steady_clock::time_point refused_at{};
    // The file may hold entries that belong in the system store; they all
    // move once it takes secrets (checked at its first answer of a run too).
    bool move_pending = true;
    bool moving = false;
    std::map<std::string, std::unique_ptr<NameLock>> locks;

    bool system_in_use() const { return options.use_system_store && !fallback_active; }

    // The system store may be asked now.
    bool may_ask() const {
        if (!system_in_use() || late_jobs > 0) return false;
        return !refusing || std::chrono::steady_clock::now() >= refused_at + options.limits.retry_after_refusal;
    }

    void switch_to_fallback(const QString &why) {
        if (fallback_active) return;
        fallback_active = true;
        log_line("[Secrets] No system credential store available (" + why.toStdString() +
                 "); keeping secrets in an owner-only file");
    }
};

SecretStore::SecretStore(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    if (shared_->options.fallback_file.isEmpty()) shared_->options.fallback_file = default_fallback_file();
}

SecretStore::Options SecretStore::app_options(const SecretLimits &limits) {
    Options o;
    // Lets tests and headless machines use the file form on purpose.
    if (qEnvironmentVariable("KESTRUM_SECRET_STORE") == QStringLiteral("file")) o.use_system_store = false;
    o.limits = limits;
    return o;
}

bool SecretStore::using_fallback() const { return shared_->fallback_active || !shared_->options.use_system_store; }
bool SecretStore::waiting_for_late_answer() const { return shared_->late_jobs > 0; }
bool SecretStore::refused() const { return shared_->refusing; }
const QString &SecretStore::fallback_file() const { return shared_->options.fallback_file; }

bool SecretStore::valid_name(const std::string &name) {
    static const std::regex re("^[A-Za-z0-9._:@/-]{1,200}$");
    return std::regex_match(name, re);
}

namespace {

using Shared = SecretStore::Shared;
using secret_file::Entry;

const char *const kUnknownRead =
    "Failed to read secret: the system credential store cannot answer now (locked or refused); try again later";

// File operations off the runtime thread.
QCoro::Task<Result<std::optional<Entry>>> file_entry_async(QString file, std::string name) {
    auto fn = [file, name]() { return secret_file::entry(file, name); };
    co_return co_await run_blocking(std::move(fn));
}

QCoro::Task<Result<std::map<std::string, Entry>>> file_entries_async(QString file) {
    auto fn = [file]() { return secret_file::entries(file); };
    co_return co_await run_blocking(std::move(fn));
}

QCoro::Task<Result<void>> file_write_async(QString file, std::string name, std::optional<std::string> value) {
    auto fn = [file, name, value]() { return secret_file::write(file, name, value); };
    co_return co_await run_blocking(std::move(fn));
}

QCoro::Task<Result<void>> file_mark_deleted_async(QString file, std::string name) {
    auto fn = [file, name]() { return secret_file::mark_deleted(file, name); };
    co_return co_await run_blocking(std::move(fn));
}

QCoro::Task<Result<void>> file_drop_if_async(QString file, std::string name, Entry expected) {
    auto fn = [file, name, expected]() { return secret_file::drop_if(file, name, expected); };
    co_return co_await run_blocking(std::move(fn));
}

// Holds one name's turn for as long as it lives; the last user of a name
// takes its lock out of the table.
struct NameUse {
    std::shared_ptr<Shared> shared;
    std::string name;
    NameLock *lock;

    NameUse(std::shared_ptr<Shared> s, std::string n) : shared(std::move(s)), name(std::move(n)) {
        auto &slot = shared->locks[name];
        if (!slot) slot = std::make_unique<NameLock>();
        lock = slot.get();
        ++lock->users;
    }
    NameUse(const NameUse &) = delete;
    NameUse &operator=(const NameUse &) = delete;
    ~NameUse() {
        if (--lock->users == 0) shared->locks.erase(name);
    }
};

// Ok and NotFound are definite answers about the value. Refused says
// nothing of it (locked, prompt dismissed, denied): it is taken like no
// answer. Unavailable: no store could be reached at all.
enum class Answer { Ok, NotFound, Late, Refused, Unavailable };

struct SystemAnswer {
    Answer kind = Answer::Unavailable;
    std::string value;  // what a read found
    QString error;
};

Answer classify(QKeychain::Error e) {
    switch (e) {
    case QKeychain::NoError: return Answer::Ok;
    case QKeychain::EntryNotFound: return Answer::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return Answer::Unavailable;
    default: return Answer::Refused;
    }
}

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QString text;
};

// What the waiting request and the job's answer share. The job itself is
// never deleted before it has answered (the keychain library still calls
// back into it): it deletes itself once it has.
struct PendingJob {
    std::optional<JobOutcome> outcome;
    bool abandoned = false;
    Notifier answered;
    std::function<void(const JobOutcome &)> late;
};

// Runs `job` and waits for its answer up to `timeout`. Past it the answer is
// none, and the job's answer, whenever it comes, goes to `late` instead.
QCoro::Task<std::optional<JobOutcome>> run_job(QKeychain::Job *job, std::chrono::milliseconds timeout,
                                               std::function<void(const JobOutcome &)> late) {
    auto pending = std::make_shared<PendingJob>();
    pending->late = std::move(late);
    QObject::connect(job, &QKeychain::Job::finished, job, [pending](QKeychain::Job *j) {
        JobOutcome o{j->error(), j->errorString(), {}};
        if (auto *r = qobject_cast<QKeychain::ReadPasswordJob *>(j)) o.text = r->textData();
        if (pending->abandoned) {
            if (pending->late) pending->late(o);
            pending->late = nullptr;
            return;
        }
        pending->outcome = std::move(o);
        pending->answered.notify();
    });
    job->setAutoDelete(true);
    job->start();
    if (!pending->outcome) {
        (void)co_await pending->answered.wait(timeout);
    }
    if (!pending->outcome) {
        pending->abandoned = true;
        co_return std::nullopt;
    }
    co_return std::move(pending->outcome);
}

QCoro::Task<void> move_file_to_system(std::shared_ptr<Shared> s);

// The system store took a request or answered it definitely: a refusal is
// over, and whatever the file holds moves into the store.
void note_answer(const std::shared_ptr<Shared> &s) {
    s->reached = true;
    if (s->refusing) {
        s->refusing = false;
        log_line("[Secrets] The system credential store takes secrets again; moving the owner-only file's "
                 "secrets into it");
    }
    if (s->move_pending && !s->moving && s->may_ask()) (void)move_file_to_system(s);
}

void note_refusal(const std::shared_ptr<Shared> &s, const QString &why) {
    if (!s->refusing)
        log_line("[Secrets] The system credential store refused (" + why.toStdString() +
                 "); keeping secrets in an owner-only file until it takes them");
    s->refusing = true;
    s->refused_at = std::chrono::steady_clock::now();
    s->move_pending = true;
}

// Whether the Secret Service holds a locked item under `name`: a "not
// found" or a delete that found nothing only says nothing is unlocked.
// None when the Secret Service cannot be asked (another kind of store).
std::optional<bool> locked_item_exists(const QString &service, const std::string &name) {
#if defined(Q_OS_LINUX)
    static const bool registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("user"), QString::fromStdString(name));
    attributes.insert(QStringLiteral("server"), service);
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return std::nullopt;
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return !locked.isEmpty();
#else
    (void)service;
    (void)name;
    return std::nullopt;
#endif
}

// Whether a Secret Service is on the session bus (running, or started on
// demand). A store that fails without one is not there at all; one that
// fails with one there refused.
bool secret_service_present() {
#if defined(Q_OS_LINUX)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    const auto ask = [&](const QString &method, const QVariantList &args) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(args);
        return bus.call(call, QDBus::Block, 5000);
    };
    const QDBusMessage owner = ask(QStringLiteral("NameHasOwner"), {name});
    if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() && owner.arguments().at(0).toBool())
        return true;
    const QDBusMessage names = ask(QStringLiteral("ListActivatableNames"), {});
    return names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
           names.arguments().at(0).toStringList().contains(name);
#else
    return true;
#endif
}

// A "not found" (or a delete that found nothing) is definite only when no
// locked item holds the name.
QCoro::Task<SystemAnswer> confirm_nothing_locked(std::shared_ptr<Shared> s, std::string name, SystemAnswer a) {
    const QString service = s->options.service;
    auto fn = [service, name]() { return locked_item_exists(service, name); };
    const std::optional<bool> locked = co_await run_blocking(std::move(fn));
    if (locked && *locked)
        co_return SystemAnswer{Answer::Refused, {}, QStringLiteral("the item is in a locked collection")};
    co_return a;
}

// Asks the system store. When it does not answer in time, the store counts
// a late request until it does; `stand_in` is what the file holds for the
// name meanwhile (none for a read): once the store has taken the write or
// delete after all, the file's copy goes if it still says the same.
QCoro::Task<SystemAnswer> ask_system(std::shared_ptr<Shared> s, QKeychain::Job *job, std::string name,
                                     std::optional<Entry> stand_in) {
    auto late = [s, name, stand_in](const JobOutcome &o) {
        --s->late_jobs;
        const Answer a = classify(o.error);
        if (a == Answer::Ok || a == Answer::NotFound) {
            if (s->late_jobs == 0)
                log_line("[Secrets] The system credential store answered late; using it again");
            if (stand_in && (a == Answer::Ok || !stand_in->value)) {
                const QString file = s->options.fallback_file;
                const std::string n = name;
                const Entry e = *stand_in;
                (void)QtConcurrent::run([file, n, e]() { (void)secret_file::drop_if(file, n, e); });
            }
            if (s->late_jobs == 0) note_answer(s);
        } else {
            if (s->late_jobs == 0)
                log_line("[Secrets] The system credential store answered late; using it again");
            note_refusal(s, o.error_text);
        }
    };
    std::optional<JobOutcome> outcome = co_await run_job(job, s->options.limits.timeout, std::move(late));
    if (!outcome) {
        if (s->late_jobs++ == 0)
            log_line("[Secrets] The system credential store has not answered in time; keeping secrets in an "
                     "owner-only file until it does");
        s->move_pending = true;
        co_return SystemAnswer{Answer::Late, {}, QStringLiteral("timed out")};
    }
    SystemAnswer a{classify(outcome->error), outcome->text.toStdString(), outcome->error_text};
    if (a.kind == Answer::Refused && !s->reached && outcome->error == QKeychain::OtherError) {
        const bool present = co_await run_blocking([] { return secret_service_present(); });
        if (!present) a.kind = Answer::Unavailable;
    }
    // A store that was there earlier in this run and is gone now may come
    // back: like a refusal. One never reached leaves the file in charge.
    if (a.kind == Answer::Unavailable && s->reached) a.kind = Answer::Refused;
    if (a.kind == Answer::Unavailable) s->switch_to_fallback(a.error);
    co_return a;
}

QCoro::Task<SystemAnswer> system_read(std::shared_ptr<Shared> s, std::string name) {
    auto *job = new QKeychain::ReadPasswordJob(s->options.service);
    job->setKey(QString::fromStdString(name));
    SystemAnswer a = co_await ask_system(s, job, name, std::nullopt);
    if (a.kind == Answer::NotFound) a = co_await confirm_nothing_locked(s, name, std::move(a));
    if (a.kind == Answer::Ok || a.kind == Answer::NotFound) note_answer(s);
    if (a.kind == Answer::Refused) note_refusal(s, a.error);
    co_return a;
}

QCoro::Task<SystemAnswer> system_write(std::shared_ptr<Shared> s, std::string name, std::string value) {
    auto *job = new QKeychain::WritePasswordJob(s->options.service);
    job->setKey(QString::fromStdString(name));
    job->setTextData(QString::fromStdString(value));
    std::optional<Entry> stand_in = Entry{std::move(value)};
    SystemAnswer a = co_await ask_system(s, job, std::move(name), std::move(stand_in));
    if (a.kind == Answer::Ok) note_answer(s);
    if (a.kind == Answer::Refused) note_refusal(s, a.error);
    co_return a;
}

QCoro::Task<SystemAnswer> system_delete(std::shared_ptr<Shared> s, std::string name) {
    auto *job = new QKeychain::DeletePasswordJob(s->options.service);
    job->setKey(QString::fromStdString(name));
    std::optional<Entry> stand_in = Entry{std::nullopt};
    SystemAnswer a = co_await ask_system(s, job, name, std::move(stand_in));
    if (a.kind == Answer::Ok || a.kind == Answer::NotFound) a = co_await confirm_nothing_locked(s, name, std::move(a));
    if (a.kind == Answer::Ok || a.kind == Answer::NotFound) note_answer(s);
    if (a.kind == Answer::Refused) note_refusal(s, a.error);
    co_return a;
}

// Puts what the file says of `name` into the system store; the file's copy
// goes once the store has it. Best effort: the file stays the newest word
// otherwise.
QCoro::Task<void> move_to_system(std::shared_ptr<Shared> s, std::string name, Entry kept) {
    const QString file = s->options.fallback_file;
    SystemAnswer a;
    if (kept.value) {
        a = co_await system_write(s, name, *kept.value);
    } else {
        a = co_await system_delete(s, name);
    }
    if (a.kind == Answer::Ok || (a.kind == Answer::NotFound && !kept.value)) {
        (void)co_await file_drop_if_async(file, name, kept);
    }
}

// The same in the name's own turn, after the request that found the file's
// entry has answered: a read never waits for the system store to take it.
// Nothing happens when the entry has changed meanwhile.
QCoro::Task<void> move_to_system_in_turn(std::shared_ptr<Shared> s, std::string name, Entry kept) {
    NameUse use(s, name);
    AsyncMutex::Guard turn = co_await use.lock->mutex.lock();
    if (!s->may_ask()) co_return;
    const Result<std::optional<Entry>> now = co_await file_entry_async(s->options.fallback_file, name);
    if (!now || !*now || (*now)->value != kept.value) co_return;
    co_await move_to_system(s, name, std::move(kept));
}

// Moves every entry of the file into the system store, one name after the
// other, each in its own turn; a refusal on the way stops it until the
// store answers again.
QCoro::Task<void> move_file_to_system(std::shared_ptr<Shared> s) {
    s->moving = true;
    s->move_pending = false;
    const Result<std::map<std::string, Entry>> all = co_await file_entries_async(s->options.fallback_file);
    if (all) {
        for (const auto &[name, entry] : *all) {
            if (!s->may_ask()) break;
            if (!SecretStore::valid_name(name)) continue;
            co_await move_to_system_in_turn(s, name, entry);
        }
    } else {
        s->move_pending = true;
    }
    s->moving = false;
}

}  // namespace

QCoro::Task<Result<std::optional<std::string>>> SecretStore::read(std::string name) {
    if (!valid_name(name)) co_return Failure{"Invalid secret name"};
    std::shared_ptr<Shared> s = shared_;
    NameUse use(s, name);
    AsyncMutex::Guard turn = co_await use.lock->mutex.lock();
    const QString file = s->options.fallback_file;

    // What the file holds is newer than anything the system store has.
    Result<std::optional<Entry>> kept = co_await file_entry_async(file, name);
    if (!kept) co_return Failure{std::move(kept).error()};
    if (*kept) {
        // Runs on by itself once this read has answered.
        if (s->may_ask()) (void)move_to_system_in_turn(s, name, **kept);
        co_return (*kept)->value;
    }
    if (!s->system_in_use()) co_return std::optional<std::string>();
    if (s->late_jobs > 0) co_return Failure{"Failed to read secret: the system credential store has not answered yet"};
    if (!s->may_ask()) co_return Failure{kUnknownRead};

    const SystemAnswer a = co_await system_read(s, name);
    switch (a.kind) {
    case Answer::Ok: co_return std::optional<std::string>(a.value);
    case Answer::NotFound:
    case Answer::Unavailable: co_return std::optional<std::string>();
    case Answer::Late: co_return Failure{"Failed to read secret: the system credential store did not answer in time"};
    case Answer::Refused: break;
    }
    co_return Failure{kUnknownRead};
}

QCoro::Task<Result<void>> SecretStore::write(std::string name, std::string value) {
    if (!valid_name(name)) co_return Failure{"Invalid secret name"};
    std::shared_ptr<Shared> s = shared_;
    NameUse use(s, name);
    AsyncMutex::Guard turn = co_await use.lock->mutex.lock();
    const QString file = s->options.fallback_file;

    if (s->may_ask()) {
        const SystemAnswer a = co_await system_write(s, name, value);
        if (a.kind == Answer::Ok) {
            // Drop any older copy the file may still hold.
            (void)co_await file_write_async(file, name, std::nullopt);
            co_return done();
        }
    }
    // Kept in the file at once; it moves into the store once that takes it.
    co_return co_await file_write_async(file, name, value);
}

QCoro::Task<Result<void>> SecretStore::remove(std::string name) {
    if (!valid_name(name)) co_return Failure{"Invalid secret name"};
    std::shared_ptr<Shared> s = shared_;
    NameUse use(s, name);
    AsyncMutex::Guard turn = co_await use.lock->mutex.lock();
    const QString file = s->options.fallback_file;

    if (!s->options.use_system_store) {
        co_return co_await file_write_async(file, name, std::nullopt);
    }
    if (s->may_ask()) {
        const SystemAnswer a = co_await system_delete(s, name);
        if (a.kind == Answer::Ok || a.kind == Answer::NotFound) {
            // The file may hold a copy from a run without a system store.
            co_return co_await file_write_async(file, name, std::nullopt);
        }
    }
    // The system store may still hold a value: the file says "deleted" until
    // the store has forgotten it too.
    if (s->system_in_use())
        log_line("[Secrets] " + name + " is marked deleted in the owner-only file until the system credential "
                 "store forgets it too");
    co_return co_await file_mark_deleted_async(file, name);
}
