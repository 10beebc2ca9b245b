#pragma once
// Named secrets (sign-in token, API keys, the device's secret key) kept in
// the operating system's credential store: the Secret Service on Linux, the
// Keychain on macOS. Where no credential store can be reached, secrets go to
// an owner-only file in the app's data directory instead (logged once).
//
// A store that does not answer in time (a locked keyring waiting for its
// password) is never given up on: its job runs on until it answers, and
// meanwhile the file holds what is written. The file is always the newest
// word on a name it holds (a value, or "deleted"); once the store answers
// again, each such name moves back into it when it is next read or written.
#include "core/result.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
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

    // True once no system store could be reached and the file is in use for
    // the rest of the run.
    bool using_fallback() const;
    // True while a request to the system store has passed its time-out and
    // not been answered yet (the file stands in meanwhile).
    bool waiting_for_late_answer() const;
    const QString &fallback_file() const;

    // Secret names: 1 to 200 characters of [A-Za-z0-9._:@/-].
    static bool valid_name(const std::string &name);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// File form of the store: a JSON object name -> value, written atomically
// with mode 0600 in a 0700 folder. A name may also map to null: deleted
// here while the system store still held a value. A file that is not a JSON
// object is moved aside (logged), never overwritten.
namespace secret_file {
// What the file says of a name: nothing (not there), or its newest value
// (none: deleted).
struct Entry {
    std::optional<std::string> value;
};
Result<std::optional<Entry>> entry(const QString &path, const std::string &name);
// The secret, or none when none is kept.
Result<std::optional<std::string>> read(const QString &path, const std::string &name);
// Keeps `value`; none takes the name out of the file.
Result<void> write(const QString &path, const std::string &name, const std::optional<std::string> &value);
// Keeps an entry for `name` that says "deleted".
Result<void> mark_deleted(const QString &path, const std::string &name);
// Takes the name out of the file when the file still says `expected` of it.
Result<void> drop_if(const QString &path, const std::string &name, const Entry &expected);
}  // namespace secret_file
