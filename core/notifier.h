#pragma once
// A wake-up for one waiting coroutine. The waiter is always resumed from its
// thread's event loop (never inline from the code that calls notify(), and
// never from inside an object that the resumed code may destroy). Waiters
// check their condition before and after waiting; a wake-up with nobody
// waiting is simply lost.
//
// Not thread-safe: notify() and wait() must be called on the waiter's
// thread (the resumption is queued only so that it never runs inline).
// Every user today lives on one thread; a wake-up from another thread needs
// a queued call onto the waiter's thread first.
#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <memory>

class QThread;
class QTimer;

class Notifier {
public:
    Notifier();
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    void notify();

    // Waits for the next wake-up; false when `timeout` passed first
    // (a negative timeout never passes). A wait that ends for its timeout
    // never ends before the timeout has passed on the steady clock.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds{-1});

private:
    struct State {
        std::coroutine_handle<> waiter;
        QThread *thread = nullptr;
        uint64_t generation = 0;
        bool woken = false;
        QTimer *timer = nullptr;  // created on the waiter's thread
        std::chrono::steady_clock::time_point due;  // when the wait's timeout passes
        ~State();
    };
    struct Awaiter {
        std::shared_ptr<State> state;
        std::chrono::milliseconds timeout;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h);
        bool await_resume() const noexcept { return state->woken; }
    };
    std::shared_ptr<State> state_;
};

// Sleeps on the caller's event loop for at least `duration` (the steady
// clock's time; Qt's default timers may fire up to 5% early, which a wait
// behind a deadline the user is told of must not).
QCoro::Task<> sleep_at_least(std::chrono::milliseconds duration);
