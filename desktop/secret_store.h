#pragma once
// Named secrets (sign-in token, API keys, the device's secret key) kept in
// the operating system's credential store: the Secret Service on Linux, the
// Keychain on macOS. Where no credential store can be reached, secrets go to
// an owner-only file in the app's data folder instead (logged once; the
// store is looked for again on the schedule of a refusal, and once one
// answers the file's entries move into it).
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
#include "desktop/secret_file.h"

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
        SecretLimits limits;  // the keyring call's time-out, the pause after a refusal, the bus and file waits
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

    // Waits (at most the keyring call's time-out) for the moves of the
    // file's entries into the system store that have started to end; a
    // process about to exit calls it after its last answer.
    QCoro::Task<void> finish_moving();

    // True while the file alone is in use: on purpose, or because no system
    // store could be reached (looked for again after the pause).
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
