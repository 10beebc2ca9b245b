#include "core/byte_budget.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <unistd.h>

ByteBudget::ByteBudget(std::size_t limit) : limit_(limit) {}

std::size_t ByteBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t ByteBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

std::size_t ByteBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

std::deque<ByteBudget::Waiter> ByteBudget::grant_locked() {
    std::deque<Waiter> granted;
    while (!waiters_.empty()) {
        const Waiter &w = waiters_.front();
        const std::size_t more = w.to > w.share->bytes_ ? w.to - w.share->bytes_ : 0;
        const bool fits = held_ + more <= limit_;
        const bool alone = held_ == charged_;
        // Every share that holds bytes waits for more: none of them could
        // give anything back, so the first goes on beyond the budget.
        const bool stuck = w.holder && waiting_holders_ == holders_;
        if (!fits && !alone && !stuck) break;
        held_ += more;
        peak_ = std::max(peak_, held_);
        if (w.holder) --waiting_holders_;
        const bool was_holder = w.share->holder();
        w.share->bytes_ += more;
        if (!was_holder && w.share->holder()) ++holders_;
        granted.push_back(w);
        waiters_.pop_front();
    }
    return granted;
}

void ByteBudget::resume(const std::deque<Waiter> &granted, const BudgetShare *except) {
    for (const Waiter &w : granted) {
        if (w.share == except) continue;
        // Resumed from its own thread's event loop, never inline: a chain of
        // hand-overs cannot grow the stack, and the one giving back goes on
        // first.
        auto h = w.handle;
        QObject *ctx = w.thread ? w.thread->eventDispatcher() : nullptr;
        if (ctx)
            QMetaObject::invokeMethod(ctx, [h]() { h.resume(); }, Qt::QueuedConnection);
        else
            h.resume();
    }
}

BudgetShare::~BudgetShare() {
    if (!budget_) return;
    std::deque<ByteBudget::Waiter> granted;
    {
        std::lock_guard lock(budget_->mutex_);
        // A share that goes while it waits (its coroutine was dropped) leaves
        // the queue.
        auto &q = budget_->waiters_;
        for (auto it = q.begin(); it != q.end();) {
            if (it->share == this) {
                if (it->holder) --budget_->waiting_holders_;
                it = q.erase(it);
            } else {
                ++it;
            }
        }
        if (bytes_ > 0) {
            budget_->held_ -= bytes_;
            budget_->charged_ -= charged_;
            if (holder()) --budget_->holders_;
            bytes_ = charged_ = 0;
        }
        granted = budget_->grant_locked();
    }
    ByteBudget::resume(granted, nullptr);
}

std::size_t BudgetShare::bytes() const {
    if (!budget_) return bytes_;
    std::lock_guard lock(budget_->mutex_);
    return bytes_;
}

bool BudgetShare::HoldAwaiter::await_ready() const {
    if (!share->budget_) {
        share->bytes_ = std::max(share->bytes_, to);
        return true;
    }
    std::lock_guard lock(share->budget_->mutex_);
    return to <= share->bytes_;
}

bool BudgetShare::HoldAwaiter::await_suspend(std::coroutine_handle<> h) {
    ByteBudget &b = *share->budget_;
    std::deque<ByteBudget::Waiter> granted;
    bool mine = false;
    {
        std::lock_guard lock(b.mutex_);
        if (to <= share->bytes_) return false;
        const bool holder = share->holder();
        ByteBudget::Waiter w{share, to, h, QThread::currentThread(), holder};
        if (holder) {
            // Behind the other holders, ahead of every share that holds nothing.
            auto at = std::find_if(b.waiters_.begin(), b.waiters_.end(),
                                   [](const ByteBudget::Waiter &x) { return !x.holder; });
            b.waiters_.insert(at, w);
            ++b.waiting_holders_;
        } else {
            b.waiters_.push_back(w);
        }
        granted = b.grant_locked();
        for (const auto &g : granted) mine = mine || g.share == share;
    }
    ByteBudget::resume(granted, share);
    return !mine;
}

void BudgetShare::shrink_to(std::size_t bytes) {
    if (!budget_) {
        bytes_ = std::min(bytes_, bytes);
        return;
    }
    std::deque<ByteBudget::Waiter> granted;
    {
        std::lock_guard lock(budget_->mutex_);
        if (bytes >= bytes_) return;
        const bool was_holder = holder();
        // What was given goes first, then what was charged.
        const std::size_t charged = std::min(charged_, bytes);
        budget_->held_ -= bytes_ - bytes;
        budget_->charged_ -= charged_ - charged;
        bytes_ = bytes;
        charged_ = charged;
        if (was_holder && !holder()) --budget_->holders_;
        granted = budget_->grant_locked();
    }
    ByteBudget::resume(granted, nullptr);
}

bool BudgetShare::try_grow(std::size_t more, bool small_first) {
    if (more == 0) return true;
    if (!budget_) {
        bytes_ += more;
        return true;
    }
    std::lock_guard lock(budget_->mutex_);
    ByteBudget &b = *budget_;
    if ((!small_first && !b.waiters_.empty()) || b.held_ + more > b.limit_) return false;
    b.held_ += more;
    b.peak_ = std::max(b.peak_, b.held_);
    if (!holder()) ++b.holders_;
    bytes_ += more;
    return true;
}

void BudgetShare::charge(std::size_t more) {
    if (more == 0) return;
    if (!budget_) {
        bytes_ += more;
        return;
    }
    std::lock_guard lock(budget_->mutex_);
    ByteBudget &b = *budget_;
    b.held_ += more;
    b.charged_ += more;
    b.peak_ = std::max(b.peak_, b.held_);
    bytes_ += more;
    charged_ += more;
}
