#include "desktop/secret_store.h"

#include "core/json.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/runtime_thread.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <qt6keychain/keychain.h>

#include <mutex>
#include <regex>

namespace {

std::mutex g_file_mutex;

QString default_fallback_file() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/kestrum-desktop/secrets.json");
}

Result<json> load_file(const QString &path) {
    QFile f(path);
    if (!f.exists()) return json::object();
    if (!f.open(QIODevice::ReadOnly))
        return Failure{"Failed to read secret file: " + f.errorString().toStdString()};
    json doc = read_json(f.readAll());
    if (!doc.is_object()) return json::object();  // unreadable: start over rather than fail forever
    return doc;
}

}  // namespace

namespace secret_file {

Result<std::optional<std::string>> read(const QString &path, const std::string &name) {
    std::lock_guard lock(g_file_mutex);
    Result<json> doc = load_file(path);
    if (!doc) return Failure{std::move(doc).error()};
    auto it = doc->find(name);
    if (it == doc->end() || !it->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
}

Result<void> write(const QString &path, const std::string &name, const std::optional<std::string> &value) {
    std::lock_guard lock(g_file_mutex);
    Result<json> loaded = load_file(path);
    if (!loaded) return Failure{std::move(loaded).error()};
    json &doc = *loaded;
    if (value)
        doc[name] = *value;
    else if (!doc.contains(name))
        return done();
    else
        doc.erase(name);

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

}  // namespace secret_file

SecretStore::SecretStore(Options options) : options_(std::move(options)) {
    if (options_.fallback_file.isEmpty()) options_.fallback_file = default_fallback_file();
    fallback_active_ = !options_.use_system_store;
}

SecretStore &SecretStore::instance() {
    static SecretStore *store = [] {
        Options o;
        // Lets tests and headless machines use the file form on purpose.
        if (qEnvironmentVariable("KESTRUM_SECRET_STORE") == QStringLiteral("file")) o.use_system_store = false;
        return new SecretStore(o);
    }();
    return *store;
}

bool SecretStore::valid_name(const std::string &name) {
    static const std::regex re("^[A-Za-z0-9._:@/-]{1,200}$");
    return std::regex_match(name, re);
}

void SecretStore::switch_to_fallback(const QString &why) {
    if (fallback_active_) return;
    fallback_active_ = true;
    log_line("[Secrets] No system credential store available (" + why.toStdString() +
             "); keeping secrets in an owner-only file");
}

namespace {

// File operations off the runtime thread. (With g++ 12, a temporary that
// has a destructor must not sit inside a co_await expression: it can be
// destroyed twice. Bind lambdas and tasks to names first.)
QCoro::Task<Result<std::optional<std::string>>> file_read_async(QString file, std::string name) {
    auto fn = [file, name]() { return secret_file::read(file, name); };
    auto task = run_blocking(std::move(fn));
    co_return co_await std::move(task);
}

QCoro::Task<Result<void>> file_write_async(QString file, std::string name, std::optional<std::string> value) {
    auto fn = [file, name, value]() { return secret_file::write(file, name, value); };
    auto task = run_blocking(std::move(fn));
    co_return co_await std::move(task);
}

// A store that refuses (the user or the system said no) is a failure; any
// other error means no usable store is there, and the file takes over so
// that nothing is lost.
SecretStore::SystemResult classify(QKeychain::Error e) {
    switch (e) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry: return SecretStore::SystemResult::Failed;
    default: return SecretStore::SystemResult::Unavailable;
    }
}

template <typename JobT>
QCoro::Task<bool> run_job(JobT *job, std::chrono::milliseconds timeout) {
    job->setAutoDelete(false);
    job->start();
    auto done = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    co_return done.has_value();
}

}  // namespace

QCoro::Task<SecretStore::SystemResult> SecretStore::system_read(const QString &key, std::string *out, QString *error) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(options_.service);
    job->setKey(key);
    if (!co_await run_job(job.get(), options_.timeout)) {
        job.release()->deleteLater();  // may still finish later
        *error = QStringLiteral("timed out");
        co_return SystemResult::Unavailable;
    }
    switch (job->error()) {
    case QKeychain::NoError:
        *out = job->textData().toStdString();
        co_return SystemResult::Ok;
    case QKeychain::EntryNotFound: co_return SystemResult::NotFound;
    default:
        *error = job->errorString();
        co_return classify(job->error());
    }
}

QCoro::Task<SecretStore::SystemResult> SecretStore::system_write(const QString &key, const std::string &value, QString *error) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(options_.service);
    job->setKey(key);
    job->setTextData(QString::fromStdString(value));
    if (!co_await run_job(job.get(), options_.timeout)) {
        job.release()->deleteLater();
        *error = QStringLiteral("timed out");
        co_return SystemResult::Unavailable;
    }
    switch (job->error()) {
    case QKeychain::NoError: co_return SystemResult::Ok;
    default:
        *error = job->errorString();
        co_return classify(job->error());
    }
}

QCoro::Task<SecretStore::SystemResult> SecretStore::system_delete(const QString &key, QString *error) {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(options_.service);
    job->setKey(key);
    if (!co_await run_job(job.get(), options_.timeout)) {
        job.release()->deleteLater();
        *error = QStringLiteral("timed out");
        co_return SystemResult::Unavailable;
    }
    switch (job->error()) {
    case QKeychain::NoError: co_return SystemResult::Ok;
    case QKeychain::EntryNotFound: co_return SystemResult::NotFound;
    default:
        *error = job->errorString();
        co_return classify(job->error());
    }
}

QCoro::Task<Result<std::optional<std::string>>> SecretStore::read(std::string name) {
    if (!valid_name(name)) co_return Failure{"Invalid secret name"};
    const QString file = options_.fallback_file;
    const QString key = QString::fromStdString(name);
    if (!fallback_active_) {
        std::string value;
        QString err;
        auto sys = system_read(key, &value, &err);
        const SystemResult r = co_await std::move(sys);
        if (r == SystemResult::Ok) co_return std::optional<std::string>(value);
        if (r == SystemResult::Failed)
            co_return Failure{"Failed to read secret: " + err.toStdString()};
        if (r == SystemResult::Unavailable) {
            switch_to_fallback(err);
        } else {
            // Not in the system store: a value the file kept while no store
            // was reachable moves over now.
            auto fr = file_read_async(file, name);
            const Result<std::optional<std::string>> kept = co_await std::move(fr);
            if (!kept || !*kept) co_return std::optional<std::string>();
            const std::optional<std::string> v = *kept;
            QString werr;
            auto sw = system_write(key, *v, &werr);
            if (co_await std::move(sw) == SystemResult::Ok) {
                auto fw = file_write_async(file, name, std::nullopt);
                (void)co_await std::move(fw);
            }
            co_return v;
        }
    }
    auto fr = file_read_async(file, name);
    co_return co_await std::move(fr);
}

QCoro::Task<Result<void>> SecretStore::write(std::string name, std::string value) {
    if (!valid_name(name)) co_return Failure{"Invalid secret name"};
    const QString file = options_.fallback_file;
    const QString key = QString::fromStdString(name);
    if (!fallback_active_) {
        QString err;
        auto sw = system_write(key, value, &err);
        const SystemResult r = co_await std::move(sw);
        if (r == SystemResult::Ok) {
            // Drop any stale copy the file may still hold.
            auto fw = file_write_async(file, name, std::nullopt);
            (void)co_await std::move(fw);
            co_return done();
        }
        if (r == SystemResult::Failed)
            co_return Failure{"Failed to store secret: " + err.toStdString()};
        switch_to_fallback(err);
    }
    auto fw = file_write_async(file, name, value);
    co_return co_await std::move(fw);
}

QCoro::Task<Result<void>> SecretStore::remove(std::string name) {
    if (!valid_name(name)) co_return Failure{"Invalid secret name"};
    const QString file = options_.fallback_file;
    const QString key = QString::fromStdString(name);
    if (!fallback_active_) {
        QString err;
        auto sd = system_delete(key, &err);
        const SystemResult r = co_await std::move(sd);
        if (r == SystemResult::Failed)
            co_return Failure{"Failed to delete secret: " + err.toStdString()};
        if (r == SystemResult::Unavailable) switch_to_fallback(err);
    }
    // The file may hold a copy from a run without a system store.
    auto fw = file_write_async(file, name, std::nullopt);
    co_return co_await std::move(fw);
}
