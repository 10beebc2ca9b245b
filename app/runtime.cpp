#include "app/runtime.h"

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
    QMetaObject::invokeMethod(
        ctx_, [fn = std::move(fn)]() { fn(); }, Qt::QueuedConnection);
}
