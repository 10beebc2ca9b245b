#pragma once
// The asynchronous runtime: one thread with its own Qt event loop on which
// every command body runs as a coroutine. Blocking work is pushed to Qt's
// thread pool and awaited (run_blocking), so the runtime thread never stalls.
#include <QCoroFuture>
#include <QCoroTask>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <type_traits>

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;

    // Starts `fn` on the runtime thread; the coroutine it returns runs to its
    // end on its own (nobody needs to keep the task).
    void spawn(std::function<QCoro::Task<>()> fn);

    // Blocks the caller until the runtime thread has stopped. Only for
    // orderly shutdown in tests and the command host.
    void stop();

private:
    std::unique_ptr<QThread> thread_;
    QObject *ctx_ = nullptr;
};

// Runs a blocking function on a thread pool (Qt's global one unless given)
// and awaits its result.
// The function is taken by value so the coroutine frame owns it. A lambda
// that captures by copy is named first and moved in: built inside the
// statement that awaits, g++ 12 destroys its captures twice
// (docs/ARCHITECTURE.md, "Coroutines and g++ 12").
//
// A result comes back by pointer and is moved out: awaiting a QFuture hands
// out a copy, which for a large result (a file's bytes) costs as much as
// reading it.
//
// What the function throws is thrown again here as it was (a std::bad_alloc
// stays one), not as the pool's own exception, whose text says only
// "std::exception".
template <typename F>
auto run_blocking(QThreadPool *pool, F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        auto caught = [fn = std::move(fn)]() mutable -> std::exception_ptr {
            try {
                fn();
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        };
        auto future = QtConcurrent::run(pool, std::move(caught));
        const std::exception_ptr thrown = co_await future;
        if (thrown) std::rethrow_exception(thrown);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr thrown;
        };
        auto boxed = [fn = std::move(fn)]() mutable {
            auto out = std::make_shared<Outcome>();
            try {
                out->value.emplace(fn());
            } catch (...) {
                out->thrown = std::current_exception();
            }
            return out;
        };
        auto future = QtConcurrent::run(pool, std::move(boxed));
        std::shared_ptr<Outcome> result = co_await future;
        if (result->thrown) std::rethrow_exception(result->thrown);
        co_return std::move(*result->value);
    }
}

// The same on Qt's global pool.
template <typename F>
auto run_blocking(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    return run_blocking(QThreadPool::globalInstance(), std::move(fn));
}

// The pool of the server's actions: their file work and other blocking calls
// run here, never on Qt's global pool, so actions that block (a write into a
// pipe nobody reads, a hung network file system) hold none of the threads
// the app's own work (secrets, the page's commands, the link) needs.
// Bounded: actions beyond ACTION_POOL_THREADS wait their turn for a thread.
inline constexpr int ACTION_POOL_THREADS = 32;
QThreadPool *action_pool();

// run_blocking on the actions' pool.
template <typename F>
auto run_action_blocking(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    return run_blocking(action_pool(), std::move(fn));
}
