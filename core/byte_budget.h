#pragma once
// One budget of bytes for what the server's actions hold at once: a file's
// content read for an answer, and each answer's value and text while it is
// built and until the link has handed it to the system. However many
// actions run together, what they hold stays near the budget.
//
// An action asks for its bytes before it holds them (BudgetShare::hold) and,
// while the budget is taken, waits its turn: a coroutine wait on its own
// thread's event loop, never a blocked thread. Every action still runs and
// is answered; only its start or its answer waits.
//
// Turns: shares that already hold bytes and ask for more go first (they
// finish and give back), the others after them, each kind in the order of
// asking; nobody passes a request that waits ahead of it. A request larger
// than the whole budget waits until nothing is held (but what was charged)
// and then goes alone.
// When every share that holds bytes is itself waiting for more (nobody could
// give anything back), the first of them goes on beyond the budget, so the
// budget never stops the actions for good.
//
// What is kept while it streams in (a program's output) never waits: it
// grows only by what fits at once (try_grow), and keeps less otherwise.
#include <QThread>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

class BudgetShare;

class ByteBudget {
public:
    explicit ByteBudget(std::size_t limit);
    ByteBudget(const ByteBudget &) = delete;
    ByteBudget &operator=(const ByteBudget &) = delete;

    std::size_t limit() const { return limit_; }
    // Bytes held now, and the most held at once so far.
    std::size_t held() const;
    std::size_t peak() const;
    // Requests waiting for their turn.
    std::size_t waiting() const;

private:
    friend class BudgetShare;
    struct Waiter {
        BudgetShare *share;
        std::size_t to;  // what the share is to hold once granted
        std::coroutine_handle<> handle;
        QThread *thread;
        bool holder;  // the share held bytes when it asked
    };

    // Grants what can go now, front first; the granted are returned to be
    // resumed once the lock is let go.
    std::deque<Waiter> grant_locked();
    static void resume(const std::deque<Waiter> &granted, const BudgetShare *except);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    std::size_t charged_ = 0;          // of held_, what was charged (BudgetShare::charge)
    std::size_t holders_ = 0;          // shares holding bytes they were given (not only charged)
    std::size_t waiting_holders_ = 0;  // of them, those waiting for more
    std::deque<Waiter> waiters_;       // holders first, then the others
};

// What one action holds against a budget; gives it all back when it goes.
// A share without a budget holds nothing and never waits.
class BudgetShare {
public:
    BudgetShare() = default;
    explicit BudgetShare(std::shared_ptr<ByteBudget> budget) : budget_(std::move(budget)) {}
    ~BudgetShare();
    BudgetShare(const BudgetShare &) = delete;
    BudgetShare &operator=(const BudgetShare &) = delete;

    std::size_t bytes() const;

    struct HoldAwaiter {
        BudgetShare *share;
        std::size_t to;
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> h);
        void await_resume() const {}
    };
    // co_await share.hold(n): waits its turn until the share holds at least
    // `n` bytes (a share never shrinks here).
    HoldAwaiter hold(std::size_t bytes) { return HoldAwaiter{this, bytes}; }

    // Grows the share by `more` bytes at once when they fit in the budget
    // and nobody waits for a turn (`small_first`: a small first piece only
    // needs to fit); else takes nothing. Never waits: for what is kept
    // piece by piece while it comes (a program's output), which keeps less
    // when this says no.
    bool try_grow(std::size_t more, bool small_first = false);

    // Counts `more` bytes that are held already (small values parsed before
    // they could be asked for), beyond the budget if need be, and never
    // waits. They count in what the budget holds, but give the share no
    // place among the holders: it still waits its turn like a newcomer.
    void charge(std::size_t more);

    // Gives back what it holds above `bytes`.
    void shrink_to(std::size_t bytes);
    void release() { shrink_to(0); }

private:
    friend class ByteBudget;
    std::shared_ptr<ByteBudget> budget_;
    // Under the budget's lock: what the share holds, and how much of it was
    // charged. A share that holds only charged bytes has not had its turn
    // yet and waits like one that holds nothing.
    std::size_t bytes_ = 0;
    std::size_t charged_ = 0;
    bool holder() const { return bytes_ > charged_; }
};

