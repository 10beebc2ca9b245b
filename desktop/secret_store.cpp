// The store's rules: which of the system store and the owner-only file
// answers, and how the file's entries move into the system store. The file
// itself is desktop/secret_file.cpp, the keyring calls desktop/keyring.cpp.
#include "desktop/secret_store.h"

#include "core/app_paths.h"
#include "core/async_mutex.h"
#include "core/log.h"
#include "core/notifier.h"
#include "core/runtime_thread.h"
#include "desktop/keyring.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qt6keychain/keychain.h>

#include <map>
#include <regex>

// One turn per name: operations on one name run in call order, different
// names do not wait for each other.
struct NameLock {
    AsyncMutex mutex;
    int users = 0;
};

struct SecretStore::Shared {
    Options options;
    // No system store answered at all (none on the bus, no keychain
    // backend): the file is the store until one is found. It is looked for
    // again on the schedule of a refusal, at the next request after
    // `absent_at` plus the pause.
    bool absent = false;
    std::chrono::steady_clock::time_point absent_at{};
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
    // Moves running now (the whole file's, or one name's after a read), and
    // the wake-up of whoever waits for them to end.
    int moves_running = 0;
    Notifier moves_done;
    std::map<std::string, std::unique_ptr<NameLock>> locks;

    // A system store is in use now (not the file alone by choice, and not
    // found absent).
    bool system_in_use() const { return options.use_system_store && !absent; }

    // The system store may be asked now.
    bool may_ask() const {
        if (!options.use_system_store || late_jobs > 0) return false;
        const auto now = std::chrono::steady_clock::now();
        const auto pause = options.limits.retry_after_refusal;
        if (absent && now < absent_at + pause) return false;
        return !refusing || now >= refused_at + pause;
    }

    void note_absent(const QString &why) {
        // Said once a run: a store that is still not there later is not news.
        if (!absent_said)
            log_line("[Secrets] No system credential store available (" + why.toStdString() +
                     "); keeping secrets in an owner-only file until one is found");
        absent_said = true;
        absent = true;
        absent_at = std::chrono::steady_clock::now();
        move_pending = true;
    }

    void move_started() { ++moves_running; }
    void move_ended() {
        if (--moves_running == 0) moves_done.notify();
    }

private:
    bool absent_said = false;
};

SecretStore::SecretStore(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    if (shared_->options.fallback_file.isEmpty())
        shared_->options.fallback_file = app_data_dir() + QStringLiteral("/secrets.json");
}

SecretStore::Options SecretStore::app_options(const SecretLimits &limits) {
    Options o;
    // Lets tests and headless machines use the file form on purpose.
    if (qEnvironmentVariable("KESTRUM_SECRET_STORE") == QStringLiteral("file")) o.use_system_store = false;
    o.limits = limits;
    return o;
}

bool SecretStore::using_fallback() const { return !shared_->system_in_use(); }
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
QCoro::Task<Result<std::optional<Entry>>> file_entry_async(QString file, std::string name, std::chrono::milliseconds wait) {
    auto fn = [file, name, wait]() { return secret_file::entry(file, name, wait); };
    co_return co_await run_blocking(std::move(fn));
}

QCoro::Task<Result<std::map<std::string, Entry>>> file_entries_async(QString file, std::chrono::milliseconds wait) {
    auto fn = [file, wait]() { return secret_file::entries(file, wait); };
    co_return co_await run_blocking(std::move(fn));
}

QCoro::Task<Result<void>> file_write_async(QString file, std::string name, std::optional<std::string> value,
                                           std::chrono::milliseconds wait) {
    auto fn = [file, name, value, wait]() { return secret_file::write(file, name, value, wait); };
    co_return co_await run_blocking(std::move(fn));
}

QCoro::Task<Result<void>> file_mark_deleted_async(QString file, std::string name, std::chrono::milliseconds wait) {
    auto fn = [file, name, wait]() { return secret_file::mark_deleted(file, name, wait); };
    co_return co_await run_blocking(std::move(fn));
}

QCoro::Task<Result<void>> file_drop_if_async(QString file, std::string name, Entry expected,
                                             std::chrono::milliseconds wait) {
    auto fn = [file, name, expected, wait]() { return secret_file::drop_if(file, name, expected, wait); };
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

QCoro::Task<void> move_file_to_system(std::shared_ptr<Shared> s);

// The system store took a request or answered it definitely: a refusal is
// over, and whatever the file holds moves into the store.
void note_answer(const std::shared_ptr<Shared> &s) {
    s->reached = true;
    if (s->absent) {
        s->absent = false;
        log_line("[Secrets] A system credential store is there now; moving the owner-only file's secrets into it");
    }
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
    s->absent = false;
    s->refused_at = std::chrono::steady_clock::now();
    s->move_pending = true;
}

// A "not found" (or a delete that found nothing) is definite only when no
// locked item holds the name.
QCoro::Task<SystemAnswer> confirm_nothing_locked(std::shared_ptr<Shared> s, std::string name, SystemAnswer a) {
    const QString service = s->options.service;
    const std::chrono::milliseconds wait = s->options.limits.bus_probe;
    auto fn = [service, name, wait]() { return keyring::locked_item_exists(service, name, wait); };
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
    auto late = [s, name, stand_in](const keyring::JobOutcome &o) {
        --s->late_jobs;
        const Answer a = classify(o.error);
        if (a == Answer::Ok || a == Answer::NotFound) {
            if (s->late_jobs == 0)
                log_line("[Secrets] The system credential store answered late; using it again");
            if (stand_in && (a == Answer::Ok || !stand_in->value)) {
                const QString file = s->options.fallback_file;
                const std::string n = name;
                const Entry e = *stand_in;
                const std::chrono::milliseconds wait = s->options.limits.file_lock;
                (void)QtConcurrent::run([file, n, e, wait]() { (void)secret_file::drop_if(file, n, e, wait); });
            }
            if (s->late_jobs == 0) note_answer(s);
        } else {
            if (s->late_jobs == 0)
                log_line("[Secrets] The system credential store answered late; using it again");
            note_refusal(s, o.error_text);
        }
    };
    std::optional<keyring::JobOutcome> outcome = co_await keyring::run_job(job, s->options.limits.timeout, std::move(late));
    if (!outcome) {
        if (s->late_jobs++ == 0)
            log_line("[Secrets] The system credential store has not answered in time; keeping secrets in an "
                     "owner-only file until it does");
        s->move_pending = true;
        co_return SystemAnswer{Answer::Late, {}, QStringLiteral("timed out")};
    }
    SystemAnswer a{classify(outcome->error), outcome->text.toStdString(), outcome->error_text};
    if (a.kind == Answer::Refused && !s->reached && outcome->error == QKeychain::OtherError) {
        const std::chrono::milliseconds wait = s->options.limits.bus_probe;
        auto probe = [wait] { return keyring::secret_service_present(wait); };
        const bool present = co_await run_blocking(std::move(probe));
        if (!present) a.kind = Answer::Unavailable;
    }
    // A store that was there earlier in this run and is gone now may come
    // back: like a refusal. One never reached leaves the file in charge
    // until one is found.
    if (a.kind == Answer::Unavailable && s->reached) a.kind = Answer::Refused;
    if (a.kind == Answer::Unavailable) s->note_absent(a.error);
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

// Counts a move as running for as long as it lives.
struct MoveRunning {
    std::shared_ptr<Shared> shared;
    explicit MoveRunning(std::shared_ptr<Shared> s) : shared(std::move(s)) { shared->move_started(); }
    MoveRunning(const MoveRunning &) = delete;
    MoveRunning &operator=(const MoveRunning &) = delete;
    ~MoveRunning() { shared->move_ended(); }
};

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
        (void)co_await file_drop_if_async(file, name, kept, s->options.limits.file_lock);
    }
}

// The same in the name's own turn, after the request that found the file's
// entry has answered: a read never waits for the system store to take it.
// Nothing happens when the entry has changed meanwhile.
QCoro::Task<void> move_to_system_in_turn(std::shared_ptr<Shared> s, std::string name, Entry kept) {
    MoveRunning running(s);
    NameUse use(s, name);
    AsyncMutex::Guard turn = co_await use.lock->mutex.lock();
    if (!s->may_ask()) co_return;
    const Result<std::optional<Entry>> now =
        co_await file_entry_async(s->options.fallback_file, name, s->options.limits.file_lock);
    if (!now || !*now || (*now)->value != kept.value) co_return;
    co_await move_to_system(s, name, std::move(kept));
}

// Moves every entry of the file into the system store, one name after the
// other, each in its own turn; a refusal on the way stops it until the
// store answers again.
QCoro::Task<void> move_file_to_system(std::shared_ptr<Shared> s) {
    MoveRunning running(s);
    s->moving = true;
    s->move_pending = false;
    const Result<std::map<std::string, Entry>> all =
        co_await file_entries_async(s->options.fallback_file, s->options.limits.file_lock);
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
    const std::chrono::milliseconds wait = s->options.limits.file_lock;

    // What the file holds is newer than anything the system store has.
    Result<std::optional<Entry>> kept = co_await file_entry_async(file, name, wait);
    if (!kept) co_return Failure{std::move(kept).error()};
    if (*kept) {
        // Runs on by itself once this read has answered.
        if (s->may_ask()) (void)move_to_system_in_turn(s, name, **kept);
        co_return (*kept)->value;
    }
    if (!s->options.use_system_store) co_return std::optional<std::string>();
    if (s->late_jobs > 0) co_return Failure{"Failed to read secret: the system credential store has not answered yet"};
    if (!s->may_ask()) {
        // No store found yet: the file is the store, and holds nothing.
        if (s->absent) co_return std::optional<std::string>();
        co_return Failure{kUnknownRead};
    }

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
    const std::chrono::milliseconds wait = s->options.limits.file_lock;

    if (s->may_ask()) {
        const SystemAnswer a = co_await system_write(s, name, value);
        if (a.kind == Answer::Ok) {
            // Drop any older copy the file may still hold.
            (void)co_await file_write_async(file, name, std::nullopt, wait);
            co_return done();
        }
    }
    // Kept in the file at once; it moves into the store once that takes it.
    co_return co_await file_write_async(file, name, value, wait);
}

QCoro::Task<Result<void>> SecretStore::remove(std::string name) {
    if (!valid_name(name)) co_return Failure{"Invalid secret name"};
    std::shared_ptr<Shared> s = shared_;
    NameUse use(s, name);
    AsyncMutex::Guard turn = co_await use.lock->mutex.lock();
    const QString file = s->options.fallback_file;
    const std::chrono::milliseconds wait = s->options.limits.file_lock;

    if (!s->options.use_system_store) {
        co_return co_await file_write_async(file, name, std::nullopt, wait);
    }
    if (s->may_ask()) {
        const SystemAnswer a = co_await system_delete(s, name);
        if (a.kind == Answer::Ok || a.kind == Answer::NotFound) {
            // The file may hold a copy from a run without a system store.
            co_return co_await file_write_async(file, name, std::nullopt, wait);
        }
    }
    // The system store may still hold a value: the file says "deleted" until
    // the store has forgotten it too.
    if (s->system_in_use())
        log_line("[Secrets] " + name + " is marked deleted in the owner-only file until the system credential "
                 "store forgets it too");
    co_return co_await file_mark_deleted_async(file, name, wait);
}

QCoro::Task<void> SecretStore::finish_moving() {
    std::shared_ptr<Shared> s = shared_;
    const auto deadline = std::chrono::steady_clock::now() + s->options.limits.timeout;
    while (s->moves_running > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            log_line("[Secrets] Stopped waiting for the owner-only file's secrets to move into the system "
                     "credential store; the file keeps them");
            co_return;
        }
        (void)co_await s->moves_done.wait(left);
    }
}
