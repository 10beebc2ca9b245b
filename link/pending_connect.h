#pragma once
// The slot through which a connection's read loop answers the connect that
// is waiting for the server: an optional one-shot sender behind its own
// mutex. Whoever takes the sender out first answers; the slot stays empty.
#include "core/async_mutex.h"
#include "core/json.h"
#include "core/notifier.h"
#include "core/result.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// What the connect receives: the accepted `connected` payload, or the
// server's error text; or nothing at all when the sender was dropped
// unanswered.
using ConnectAnswer = Result<json>;

class ConnectOneShot {
public:
    ConnectOneShot() : notifier_(std::make_unique<Notifier>()) {}

    void send(ConnectAnswer answer) {
        if (settled_) return;
        answer_ = std::move(answer);
        settled_ = true;
        notifier_->notify();
    }
    void drop() {
        if (settled_) return;
        settled_ = true;
        notifier_->notify();
    }
    // The connect gave up waiting (a disconnect asked it to).
    void cancel() {
        if (settled_) return;
        settled_ = true;
        cancelled_ = true;
        notifier_->notify();
    }

    enum class Outcome { Answered, Dropped, TimedOut, Cancelled };
    // Waits for the answer with one limit counted from now.
    QCoro::Task<Outcome> receive(std::chrono::milliseconds limit) {
        if (!settled_) co_await notifier_->wait(limit);
        if (!settled_) co_return Outcome::TimedOut;
        if (cancelled_) co_return Outcome::Cancelled;
        co_return answer_ ? Outcome::Answered : Outcome::Dropped;
    }
    const std::optional<ConnectAnswer> &answer() const { return answer_; }

private:
    std::unique_ptr<Notifier> notifier_;
    bool settled_ = false;
    bool cancelled_ = false;
    std::optional<ConnectAnswer> answer_;
};

struct PendingConnect {
    AsyncMutex mutex;
    std::shared_ptr<ConnectOneShot> sender;  // empty once taken
};
