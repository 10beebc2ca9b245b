#include "core/runtime_thread.h"

#include "core/log.h"

#include <QMetaObject>

Runtime::Runtime() : thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(QStringLiteral("kestrum-runtime"));
    ctx_ = new QObject();
    ctx_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, ctx_, &QObject::deleteLater);
    thread_->start();
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (thread_ && thread_->isRunning()) {
        thread_->quit();
        thread_->wait();
    }
}

void Runtime::spawn(std::function<QCoro::Task<>()> fn) {
    // An exception must never unwind through the event loop: it would end
    // the program. (What a task throws after its start stays in the task.)
    QMetaObject::invokeMethod(
        ctx_,
        [fn = std::move(fn)]() {
            try {
                fn();
            } catch (const std::exception &e) {
                log_line(std::string(CMD_TAG) + "A task failed to start: " + e.what());
            }
        },
        Qt::QueuedConnection);
}

QThreadPool *action_pool() {
    // Never destroyed: an action still blocked at exit keeps its thread.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        p->setObjectName(QStringLiteral("kestrum-actions"));
        p->setMaxThreadCount(ACTION_POOL_THREADS);
        return p;
    }();
    return pool;
}
