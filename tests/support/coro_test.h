#pragma once
// Helpers for driving coroutines from tests.
#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

// Runs the event loop until `done()` is true or `timeout` passes.
inline bool spin_until(const std::function<bool()> &done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

template <typename T>
QCoro::Task<std::optional<T>> task_as_optional(QCoro::Task<T> task) {
    co_return co_await std::move(task);
}

// Runs a task to completion on the current thread's event loop (also for a
// result that has no empty state, such as Result<T>).
template <typename T>
T run_task(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
        return QCoro::waitFor(std::move(task));
    } else {
        auto wrapped = task_as_optional(std::move(task));
        return *QCoro::waitFor(std::move(wrapped));
    }
}
