#pragma once
// Helpers for driving coroutines from tests.
#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <functional>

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

// Runs a task to completion on the current thread's event loop.
template <typename T>
T run_task(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}
