#include "core/async_mutex.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

void AsyncMutex::resume_on(const Waiter &w) {
    QThread *t = w.thread;
    auto h = w.handle;
    // Post to the waiting coroutine's thread so it resumes in its own event
    // loop. QTimer::singleShot with a context object living on that thread
    // would need a QObject; the thread's event dispatcher serves as the
    // context for a queued functor call.
    QObject *ctx = t ? t->eventDispatcher() : nullptr;
    if (ctx) {
        QMetaObject::invokeMethod(ctx, [h]() { h.resume(); }, Qt::QueuedConnection);
    } else {
        h.resume();
    }
}
