#include "core/notifier.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

QObject *context_of(QThread *t) {
    return t ? t->eventDispatcher() : nullptr;
}

}  // namespace

Notifier::State::~State() {
    // The timer may be the one whose signal resumed the code destroying us.
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
}

Notifier::Notifier() : state_(std::make_shared<State>()) {}

void Notifier::Awaiter::await_suspend(std::coroutine_handle<> h) {
    state->waiter = h;
    state->thread = QThread::currentThread();
    state->woken = false;
    ++state->generation;
    if (timeout.count() >= 0) {
        if (!state->timer) {
            state->timer = new QTimer();
            state->timer->setSingleShot(true);
            // A coarse timer may fire up to 5% early; a precise one is
            // checked against the clock all the same, and set again for
            // what is left.
            state->timer->setTimerType(Qt::PreciseTimer);
            State *st = state.get();
            QObject::connect(state->timer, &QTimer::timeout, state->timer, [st]() {
                if (!st->waiter) return;
                const auto left = st->due - std::chrono::steady_clock::now();
                if (left > std::chrono::steady_clock::duration::zero()) {
                    st->timer->start(std::chrono::ceil<std::chrono::milliseconds>(left));
                    return;
                }
                auto waiter = std::exchange(st->waiter, nullptr);
                waiter.resume();
            });
        }
        state->due = std::chrono::steady_clock::now() + timeout;
        state->timer->start(timeout);
    }
}

void Notifier::notify() {
    auto st = state_;
    if (!st->waiter) return;
    const uint64_t generation = st->generation;
    QMetaObject::invokeMethod(
        context_of(st->thread),
        [st, generation]() {
            if (!st->waiter || st->generation != generation) return;
            st->woken = true;
            if (st->timer) st->timer->stop();
            auto waiter = std::exchange(st->waiter, nullptr);
            waiter.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> Notifier::wait(std::chrono::milliseconds timeout) {
    // Named: g++ 12 destroys an aggregate temporary built in a statement
    // that awaits twice (docs/ARCHITECTURE.md, "Coroutines and g++ 12").
    Awaiter awaiter{state_, timeout};
    const bool woken = co_await awaiter;
    co_return woken;
}

QCoro::Task<> sleep_at_least(std::chrono::milliseconds duration) {
    Notifier never_woken;
    co_await never_woken.wait(std::max(duration, std::chrono::milliseconds(0)));
}
