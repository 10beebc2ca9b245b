#pragma once
// A first-in, first-out asynchronous mutex for coroutines.
//
// lock() suspends the calling coroutine until the mutex is free; waiters are
// served strictly in arrival order. try_lock() never waits. The guard
// releases on destruction and hands the lock directly to the next waiter,
// whose coroutine is resumed from its own thread's event loop (never inline,
// so a long chain of hand-overs cannot grow the stack).
#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex *m) : m_(m) {}
        Guard(Guard &&o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard &operator=(Guard &&o) noexcept {
            if (this != &o) { release(); m_ = std::exchange(o.m_, nullptr); }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }
        void release() { if (m_) { m_->unlock(); m_ = nullptr; } }
        bool owns() const { return m_ != nullptr; }

    private:
        AsyncMutex *m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    struct LockAwaiter {
        AsyncMutex *m;
        bool await_ready() {
            std::lock_guard g(m->state_);
            if (!m->locked_) { m->locked_ = true; return true; }
            return false;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard g(m->state_);
            if (!m->locked_) { m->locked_ = true; return false; }
            m->waiters_.push_back(Waiter{h, QThread::currentThread()});
            return true;
        }
        Guard await_resume() { return Guard(m); }
    };

    // co_await mutex.lock() -> Guard
    LockAwaiter lock() { return LockAwaiter{this}; }

    std::optional<Guard> try_lock() {
        std::lock_guard g(state_);
        if (locked_) return std::nullopt;
        locked_ = true;
        return Guard(this);
    }

    bool is_locked() const {
        std::lock_guard g(state_);
        return locked_;
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        QThread *thread;
    };

    void unlock() {
        Waiter next;
        {
            std::lock_guard g(state_);
            if (waiters_.empty()) { locked_ = false; return; }
            next = waiters_.front();
            waiters_.pop_front();
            // The lock stays taken: ownership passes to `next`.
        }
        resume_on(next);
    }

    static void resume_on(const Waiter &w);

    mutable std::mutex state_;
    bool locked_ = false;
    std::deque<Waiter> waiters_;
};

// A value guarded by an AsyncMutex. Hold the guard while touching `value`.
template <typename T>
struct Mutexed {
    template <typename... A>
    explicit Mutexed(A &&...a) : value(std::forward<A>(a)...) {}
    AsyncMutex mutex;
    T value;
};
