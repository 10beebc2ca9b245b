#pragma once
// The secret store's calls to the system keyring: one keychain job with a
// time-out, and two questions to the session bus about the Secret Service
// (Linux). What the answers mean for the store is the store's business
// (desktop/secret_store.cpp).
#include <QCoroTask>
#include <QString>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace keyring {

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QString text;  // what a read found
};

// Runs `job` and waits for its answer up to `timeout`. Past it the answer is
// none, and the job's answer, whenever it comes, goes to `late` instead. The
// job is never deleted before it has answered (the keychain library still
// calls back into it): it deletes itself once it has.
QCoro::Task<std::optional<JobOutcome>> run_job(QKeychain::Job *job, std::chrono::milliseconds timeout,
                                               std::function<void(const JobOutcome &)> late);

// Whether the Secret Service holds a locked item under `name`: a "not
// found" or a delete that found nothing only says nothing is unlocked.
// None when the Secret Service cannot be asked (another kind of store, no
// answer within `timeout`). Blocking.
std::optional<bool> locked_item_exists(const QString &service, const std::string &name,
                                       std::chrono::milliseconds timeout);

// Whether a Secret Service is on the session bus now (running, or started
// on demand by the bus). Each question waits at most `timeout`. Blocking.
bool secret_service_present(std::chrono::milliseconds timeout);

}  // namespace keyring
