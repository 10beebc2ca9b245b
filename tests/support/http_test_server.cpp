#include "support/http_test_server.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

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

bool parse_http_request(const QByteArray &buf, RecordedRequest &out) {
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

HttpTestServer::HttpTestServer(Handler handler, QObject *parent) : QTcpServer(parent), handler_(std::move(handler)) {}

void HttpTestServer::use_tls(QSslCertificate cert, QSslKey key) { tls_ = qMakePair(std::move(cert), std::move(key)); }

void HttpTestServer::incomingConnection(qintptr fd) {
    if (tls_) {
        auto *sock = new QSslSocket(this);
        if (!sock->setSocketDescriptor(fd)) {
            delete sock;
            return;
        }
        sock->setLocalCertificate(tls_->first);
        sock->setPrivateKey(tls_->second);
        serve(sock);
        sock->startServerEncryption();
        return;
    }
    auto *sock = new QTcpSocket(this);
    if (!sock->setSocketDescriptor(fd)) {
        delete sock;
        return;
    }
    serve(sock);
}

void HttpTestServer::serve(QAbstractSocket *socket) {
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer, done]() {
        buffer->append(socket->readAll());
        if (*done) return;
        RecordedRequest req;
        if (!parse_http_request(*buffer, req)) return;
        *done = true;
        const CannedResponse resp = handler_(req);
        if (resp.delay_ms > 0) {
            QPointer<QAbstractSocket> guard = socket;
            QTimer::singleShot(resp.delay_ms, socket, [guard, resp]() {
                if (guard) answer(guard, resp);
            });
            return;
        }
        answer(socket, resp);
    });
}

void HttpTestServer::answer(QAbstractSocket *socket, const CannedResponse &resp) {
    if (!resp.raw.isEmpty()) {
        socket->write(resp.raw);
        if (!resp.stall) socket->disconnectFromHost();
        return;
    }
    if (resp.stall) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(resp.status) + " " + resp.reason + "\r\n";
    for (const auto &[k, v] : resp.headers) head += k + ": " + v + "\r\n";
    // A 204 answer carries no body and no length.
    if (resp.status != 204) head += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (resp.pieces <= 1) {
        socket->write(head + resp.body);
    } else if (resp.piece_interval_ms > 0) {
        socket->write(head);
        const qsizetype step = std::max<qsizetype>(1, (resp.body.size() + resp.pieces - 1) / resp.pieces);
        QPointer<QAbstractSocket> guard = socket;
        auto next = std::make_shared<std::function<void(qsizetype)>>();
        // The pending timer holds the writer; the writer holds itself only weakly.
        *next = [guard, resp, step, weak = std::weak_ptr<std::function<void(qsizetype)>>(next)](qsizetype off) {
            if (!guard) return;
            if (off >= resp.body.size()) {
                guard->disconnectFromHost();
                return;
            }
            guard->write(resp.body.mid(off, step));
            auto self = weak.lock();
            QTimer::singleShot(resp.piece_interval_ms, guard, [self, off, step]() { (*self)(off + step); });
        };
        (*next)(0);
        return;
    } else {
        socket->write(head);
        socket->flush();
        const qsizetype step = std::max<qsizetype>(1, (resp.body.size() + resp.pieces - 1) / resp.pieces);
        for (qsizetype off = 0; off < resp.body.size(); off += step) {
            socket->write(resp.body.mid(off, step));
            socket->flush();
        }
    }
    socket->disconnectFromHost();
}
