#include "support/http_fixture.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

QByteArray RecordedRequest::header(const QByteArray &name) const {
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

bool RecordedRequest::has_header(const QByteArray &name) const {
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

CannedResponse json_response(int status, const QByteArray &reason, const QByteArray &body) {
    CannedResponse r;
    r.status = status;
    r.reason = reason;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

struct HttpFixture::Impl {
    QThread thread;
    QTcpServer *server = nullptr;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
    std::function<CannedResponse(const RecordedRequest &)> handler = [](const RecordedRequest &) {
        return CannedResponse{};
    };

    // Returns true once a whole request is in `buf`.
    static bool parse(const QByteArray &buf, RecordedRequest &out) {
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        qsizetype length = 0;
        RecordedRequest r;
        for (int i = 0; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r')) line.chop(1);
            if (i == 0) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() >= 2) {
                    r.method = parts[0];
                    r.target = parts[1];
                }
                continue;
            }
            const int colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray key = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            r.headers.append({key, value});
            if (key.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
        }
        if (buf.size() < end + 4 + length) return false;
        r.body = buf.mid(end + 4, length);
        r.raw = buf.left(end + 4 + length);
        out = std::move(r);
        return true;
    }

    void on_connection(QTcpSocket *socket) {
        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, done]() {
            buffer->append(socket->readAll());
            if (*done) return;
            RecordedRequest req;
            if (!parse(*buffer, req)) return;
            *done = true;
            std::function<CannedResponse(const RecordedRequest &)> h;
            {
                std::lock_guard lock(mutex);
                requests.push_back(req);
                h = handler;
            }
            const CannedResponse resp = h(req);
            if (!resp.raw.isEmpty()) {
                socket->write(resp.raw);
                if (!resp.stall) socket->disconnectFromHost();
                return;
            }
            if (resp.stall) return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + " " + resp.reason + "\r\n";
            for (const auto &[k, v] : resp.headers) out += k + ": " + v + "\r\n";
            out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            out += resp.body;
            socket->write(out);
            socket->disconnectFromHost();
        });
    }
};

HttpFixture::HttpFixture() : impl_(std::make_unique<Impl>()) {
    impl_->thread.start();
    QSemaphore ready;
    auto *ctx = new QObject();
    ctx->moveToThread(&impl_->thread);
    QMetaObject::invokeMethod(ctx, [this, &ready, ctx]() {
        impl_->server = new QTcpServer(ctx);
        impl_->server->listen(QHostAddress::LocalHost, 0);
        port_ = impl_->server->serverPort();
        QObject::connect(impl_->server, &QTcpServer::newConnection, impl_->server, [this]() {
            while (QTcpSocket *s = impl_->server->nextPendingConnection()) impl_->on_connection(s);
        });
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
