#pragma once
// A wake-up signal for a waiting coroutine. notify() always emits from the
// event loop (never inline), so a coroutine is never resumed from inside the
// socket code that caused the wake-up. Waiters check their condition before
// and after waiting; a wake-up with nobody waiting is simply lost.
#include <QCoroSignal>
#include <QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <chrono>

class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notify() {
        QMetaObject::invokeMethod(this, [this]() { emit fired(); }, Qt::QueuedConnection);
    }

    // Waits for the next wake-up; false when `timeout` passed first
    // (a negative timeout never passes).
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds{-1}) {
        auto r = co_await qCoro(this, &Notifier::fired, timeout);
        co_return r.has_value();
    }

signals:
    void fired();
};
