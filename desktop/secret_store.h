#pragma once
// Named secrets (sign-in token, API keys, the device's secret key) kept in
// the operating system's credential store: the Secret Service on Linux, the
// Keychain on macOS. Where no credential store can be reached, secrets go to
// an owner-only file in the app's data directory instead (logged once).
//
// A store that does not answer in time (a locked keyring waiting for its
// password), or refuses without a word on the value (locked with no prompt
// possible, the prompt dismissed, access denied, gone after it was there),
// is treated like one that has not answered: a write goes to the file at
// once, a delete is kept in the file as "deleted", and a read of a name the
// file does not hold fails (unknown, to be asked again), never "no value".
// The file is always the newest word on a name it holds; once the store
// takes secrets again, every entry of the file moves into it, read or not,
// and the file keeps nothing the store holds.
#include "core/limits.h"
#include "core/result.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

class SecretStore {
public:
    struct Options {
        QString service = QStringLiteral("ORLIX Desktop");
        QString fallback_file;  // default: <data dir>/secrets.json
        bool use_system_store = true;
        SecretLimits limits;  // the keyring call's time-out, the pause after a refusal
    };

    explicit SecretStore(Options options);
    // The app's store (one per AppState): the keyring, or the file alone
    // when KESTRUM_SECRET_STORE is "file" (tests, headless machines).
    static Options app_options(const SecretLimits &limits);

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
    // True while the system store refuses without a word on the value
    // (locked, unlock prompt dismissed, denied): the file stands in.
    bool refused() const;
    const QString &fallback_file() const;

    // Secret names: 1 to 200 characters of [A-Za-z0-9._:@/-].
    static bool valid_name(const std::string &name);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// File form of the store: a JSON object name -> value, written atomically
// with mode 0600 in a 0700 folder. A name may also map to null: deleted
// here while the system store still held a value. Readers and writers take
// turns across processes (an flock on `<file>.lock`). The file is opened
// only as a regular file of this user; anything else at its path (a link,
// a FIFO or device, a file past MAX_BYTES, one that is not a JSON object) is
// moved aside (logged), never followed, overwritten or waited on.
namespace secret_file {
// Far above what real secrets take (a few kilobytes).
inline constexpr std::size_t MAX_BYTES = std::size_t(4) << 20;
// How long a call waits for another process to let go of the file.
inline constexpr std::chrono::seconds LOCK_WAIT{10};

// What the file says of a name: nothing (not there), or its newest value
// (none: deleted).
struct Entry {
    std::optional<std::string> value;
};
Result<std::optional<Entry>> entry(const QString &path, const std::string &name);
// The secret, or none when none is kept.
// Every entry of the file.
Result<std::map<std::string, Entry>> entries(const QString &path);
Result<std::optional<std::string>> read(const QString &path, const std::string &name);
// Keeps `value`; none takes the name out of the file.
Result<void> write(const QString &path, const std::string &name, const std::optional<std::string> &value);
// Keeps an entry for `name` that says "deleted".
Result<void> mark_deleted(const QString &path, const std::string &name);
// Takes the name out of the file when the file still says `expected` of it.
Result<void> drop_if(const QString &path, const std::string &name, const Entry &expected);
}  // namespace secret_file
