#include "support/http_fixture.h"

#include <QSemaphore>
#include <QThread>

struct HttpFixture::Impl {
    QThread thread;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
    std::function<CannedResponse(const RecordedRequest &)> handler = [](const RecordedRequest &) {
        return CannedResponse{};
    };

    CannedResponse on_request(const RecordedRequest &req) {
        std::function<CannedResponse(const RecordedRequest &)> h;
        {
            std::lock_guard lock(mutex);
            requests.push_back(req);
            h = handler;
        }
        return h(req);
    }
};

HttpFixture::HttpFixture() : impl_(std::make_unique<Impl>()) {
    impl_->thread.start();
    QSemaphore ready;
    auto *ctx = new QObject();
    ctx->moveToThread(&impl_->thread);
    QMetaObject::invokeMethod(ctx, [this, &ready, ctx]() {
        auto *server = new HttpTestServer([impl = impl_.get()](const RecordedRequest &r) { return impl->on_request(r); }, ctx);
        server->listen_loopback();
        port_ = server->serverPort();
        ready.release();
    }, Qt::QueuedConnection);
    ready.acquire();
    QObject::connect(&impl_->thread, &QThread::finished, ctx, &QObject::deleteLater);
}

HttpFixture::~HttpFixture() {
    impl_->thread.quit();
    impl_->thread.wait();
}

QString HttpFixture::url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

void HttpFixture::set_handler(std::function<CannedResponse(const RecordedRequest &)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void HttpFixture::respond(CannedResponse response) {
    set_handler([response](const RecordedRequest &) { return response; });
}

std::vector<RecordedRequest> HttpFixture::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

size_t HttpFixture::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}
