#pragma once
// Named secrets (sign-in token, API keys, the device's secret key) kept in
// the operating system's credential store: the Secret Service on Linux, the
// Keychain on macOS. Where no credential store can be reached, secrets go to
// an owner-only file in the app's data directory instead (logged once).
#include "core/result.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

class SecretStore {
public:
    struct Options {
        QString service = QStringLiteral("ORLIX Desktop");
        QString fallback_file;  // default: <data dir>/secrets.json
        std::chrono::milliseconds timeout{10000};
        bool use_system_store = true;
    };

    explicit SecretStore(Options options);
    // The process-wide store.
    static SecretStore &instance();

    // Errors never contain the secret.
    // The secret, or none when none is stored.
    QCoro::Task<Result<std::optional<std::string>>> read(std::string name);
    QCoro::Task<Result<void>> write(std::string name, std::string value);
    QCoro::Task<Result<void>> remove(std::string name);

    // True once the system store has failed and the file is in use.
    bool using_fallback() const { return fallback_active_; }
    const QString &fallback_file() const { return options_.fallback_file; }

    // Secret names: 1 to 200 characters of [A-Za-z0-9._:@/-].
    static bool valid_name(const std::string &name);

    enum class SystemResult { Ok, NotFound, Unavailable, Failed };

private:
    QCoro::Task<SystemResult> system_read(const QString &key, std::string *out, QString *error);
    QCoro::Task<SystemResult> system_write(const QString &key, const std::string &value, QString *error);
    QCoro::Task<SystemResult> system_delete(const QString &key, QString *error);
    void switch_to_fallback(const QString &why);

    Options options_;
    bool fallback_active_ = false;
};

// File form of the store: a JSON object name -> value, written atomically
// with mode 0600 in a 0700 folder.
namespace secret_file {
// The secret, or none when none is kept.
Result<std::optional<std::string>> read(const QString &path, const std::string &name);
Result<void> write(const QString &path, const std::string &name, const std::optional<std::string> &value);
}  // namespace secret_file
