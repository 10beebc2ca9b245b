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
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <qt6keychain/keychain.h>

#include <functional>
#include <map>
#include <mutex>
#include <regex>

namespace {

std::mutex g_file_mutex;

QString default_fallback_file() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/kestrum-desktop/secrets.json");
}

// A file that is not a JSON object may still hold secrets someone can
// recover by hand: it moves aside under a new name (never overwritten) and
// the store starts over with an empty one.
Result<void> keep_aside(const QString &path) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, aside))
        return Failure{"The secret file cannot be read and could not be moved aside: " + path.toStdString()};
    log_line("[Secrets] The secret file could not be read; kept it as " + aside.toStdString() +
             " and started a new one");
    return done();
}

Result<json> load_file(const QString &path) {
    QFile f(path);
    if (!f.exists()) return json::object();
    if (!f.open(QIODevice::ReadOnly))
        return Failure{"Failed to read secret file: " + f.errorString().toStdString()};
    json doc = read_json(f.readAll());
    f.close();
    if (doc.is_object()) return doc;
    if (auto moved = keep_aside(path); !moved) return Failure{std::move(moved).error()};
    return json::object();
}

// Loads the file, lets `change` edit it (false: nothing changed) and writes
// it back atomically, owner-only.
Result<void> update_file(const QString &path, const std::function<bool(json &)> &change) {
    std::lock_guard lock(g_file_mutex);
    Result<json> loaded = load_file(path);
    if (!loaded) return Failure{std::move(loaded).error()};
    json &doc = *loaded;
    if (!change(doc)) return done();

    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) return Failure{"Failed to create folder for secrets: " + dir.toStdString()};
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return Failure{"Failed to write secret file: " + f.errorString().toStdString()};
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string text = doc.dump(2);
    f.write(text.data(), qint64(text.size()));
    if (!f.commit()) return Failure{"Failed to write secret file: " + f.errorString().toStdString()};
    return done();
}

bool entry_is(const json &doc, const std::string &name, const std::optional<std::string> &value) {
    auto it = doc.find(name);
    if (it == doc.end()) return false;
    return value ? (it->is_string() && it->get_ref<const std::string &>() == *value) : it->is_null();
}

}  // namespace

namespace secret_file {

Result<std::optional<Entry>> entry(const QString &path, const std::string &name) {
    std::lock_guard lock(g_file_mutex);
    Result<json> doc = load_file(path);
    if (!doc) return Failure{std::move(doc).error()};
    auto it = doc->find(name);
    if (it == doc->end()) return std::optional<Entry>();
    if (it->is_string()) return std::optional<Entry>(Entry{it->get<std::string>()});
    return std::optional<Entry>(Entry{std::nullopt});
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
    // Requests past their time-out that have not been answered yet.
    int late_jobs = 0;
    std::map<std::string, std::unique_ptr<NameLock>> locks;

    bool system_in_use() const { return options.use_system_store && !fallback_active; }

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

SecretStore &SecretStore::instance() {
    static SecretStore *store = [] {
        Options o;
        // Lets tests and headless machines use the file form on purpose.
        if (qEnvironmentVariable("KESTRUM_SECRET_STORE") == QStringLiteral("file")) o.use_system_store = false;
        // Lets tests see a slow store give up without waiting the full time.
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("KESTRUM_SECRET_TIMEOUT_MS", &ok);
        if (ok && ms > 0) o.timeout = std::chrono::milliseconds(ms);
        return new SecretStore(o);
    }();
    return *store;
}

bool SecretStore::using_fallback() const { return shared_->fallback_active || !shared_->options.use_system_store; }
bool SecretStore::waiting_for_late_answer() const { return shared_->late_jobs > 0; }
const QString &SecretStore::fallback_file() const { return shared_->options.fallback_file; }

bool SecretStore::valid_name(const std::string &name) {
    static const std::regex re("^[A-Za-z0-9._:@/-]{1,200}$");
    return std::regex_match(name, re);
}

namespace {

using Shared = SecretStore::Shared;
using secret_file::Entry;

// File operations off the runtime thread.
QCoro::Task<Result<std::optional<Entry>>> file_entry_async(QString file, std::string name) {
    auto fn = [file, name]() { return secret_file::entry(file, name); };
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

enum class Answer { Ok, NotFound, Late, Unavailable, Failed };

struct SystemAnswer {
    Answer kind = Answer::Unavailable;
    std::string value;  // what a read found
    QString error;
};

// A store that refuses (the user or the system said no) is a failure; any
// other error means no usable store is there, and the file takes over so
// that nothing is lost.
Answer classify(QKeychain::Error e) {
    switch (e) {
    case QKeychain::NoError: return Answer::Ok;
    case QKeychain::EntryNotFound: return Answer::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry: return Answer::Failed;
    default: return Answer::Unavailable;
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

// Asks the system store. When it does not answer in time, the store counts
// a late request until it does; `stand_in` is what the file holds for the
// name meanwhile (none for a read): once the store has taken the write or
// delete after all, the file's copy goes if it still says the same.
QCoro::Task<SystemAnswer> ask_system(std::shared_ptr<Shared> s, QKeychain::Job *job, std::string name,
                                     std::optional<Entry> stand_in) {
    auto late = [s, name, stand_in](const JobOutcome &o) {
        if (--s->late_jobs == 0)
            log_line("[Secrets] The system credential store answered late; using it again");
        const Answer a = classify(o.error);
        if (stand_in && (a == Answer::Ok || (a == Answer::NotFound && !stand_in->value))) {
            const QString file = s->options.fallback_file;
            const std::string n = name;
            const Entry e = *stand_in;
            (void)QtConcurrent::run([file, n, e]() { (void)secret_file::drop_if(file, n, e); });
        }
    };
    std::optional<JobOutcome> outcome = co_await run_job(job, s->options.timeout, std::move(late));
    if (!outcome) {
        if (s->late_jobs++ == 0)
            log_line("[Secrets] The system credential store has not answered in time; keeping secrets in an "
                     "owner-only file until it does");
        co_return SystemAnswer{Answer::Late, {}, QStringLiteral("timed out")};
    }
    SystemAnswer a{classify(outcome->error), outcome->text.toStdString(), outcome->error_text};
    if (a.kind == Answer::Unavailable) s->switch_to_fallback(a.error);
    co_return a;
}

QCoro::Task<SystemAnswer> system_read(std::shared_ptr<Shared> s, std::string name) {
    auto *job = new QKeychain::ReadPasswordJob(s->options.service);
    job->setKey(QString::fromStdString(name));
    co_return co_await ask_system(std::move(s), job, std::move(name), std::nullopt);
}

QCoro::Task<SystemAnswer> system_write(std::shared_ptr<Shared> s, std::string name, std::string value) {
    auto *job = new QKeychain::WritePasswordJob(s->options.service);
    job->setKey(QString::fromStdString(name));
    job->setTextData(QString::fromStdString(value));
    std::optional<Entry> stand_in = Entry{std::move(value)};
    co_return co_await ask_system(std::move(s), job, std::move(name), std::move(stand_in));
}

QCoro::Task<SystemAnswer> system_delete(std::shared_ptr<Shared> s, std::string name) {
    auto *job = new QKeychain::DeletePasswordJob(s->options.service);
    job->setKey(QString::fromStdString(name));
    std::optional<Entry> stand_in = Entry{std::nullopt};
    co_return co_await ask_system(std::move(s), job, std::move(name), std::move(stand_in));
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
    if (!s->system_in_use() || s->late_jobs > 0) co_return;
    const Result<std::optional<Entry>> now = co_await file_entry_async(s->options.fallback_file, name);
    if (!now || !*now || (*now)->value != kept.value) co_return;
    co_await move_to_system(s, name, std::move(kept));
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
        if (s->system_in_use() && s->late_jobs == 0) (void)move_to_system_in_turn(s, name, **kept);
        co_return (*kept)->value;
    }
    if (!s->system_in_use()) co_return std::optional<std::string>();
    if (s->late_jobs > 0) co_return Failure{"Failed to read secret: the system credential store has not answered yet"};

    const SystemAnswer a = co_await system_read(s, name);
    switch (a.kind) {
    case Answer::Ok: co_return std::optional<std::string>(a.value);
    case Answer::NotFound:
    case Answer::Unavailable: co_return std::optional<std::string>();
    case Answer::Late: co_return Failure{"Failed to read secret: the system credential store did not answer in time"};
    case Answer::Failed: break;
    }
    co_return Failure{"Failed to read secret: " + a.error.toStdString()};
}

QCoro::Task<Result<void>> SecretStore::write(std::string name, std::string value) {
    if (!valid_name(name)) co_return Failure{"Invalid secret name"};
    std::shared_ptr<Shared> s = shared_;
    NameUse use(s, name);
    AsyncMutex::Guard turn = co_await use.lock->mutex.lock();
    const QString file = s->options.fallback_file;

    if (s->system_in_use() && s->late_jobs == 0) {
        const SystemAnswer a = co_await system_write(s, name, value);
        if (a.kind == Answer::Ok) {
            // Drop any older copy the file may still hold.
            (void)co_await file_write_async(file, name, std::nullopt);
            co_return done();
        }
        if (a.kind == Answer::Failed) co_return Failure{"Failed to store secret: " + a.error.toStdString()};
    }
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
    if (s->system_in_use() && s->late_jobs == 0) {
        const SystemAnswer a = co_await system_delete(s, name);
        if (a.kind == Answer::Ok || a.kind == Answer::NotFound) {
            // The file may hold a copy from a run without a system store.
            co_return co_await file_write_async(file, name, std::nullopt);
        }
        if (a.kind == Answer::Failed) co_return Failure{"Failed to delete secret: " + a.error.toStdString()};
    }
    // The system store may still hold a value: the file says "deleted" until
    // the store has forgotten it too.
    co_return co_await file_mark_deleted_async(file, name);
}
