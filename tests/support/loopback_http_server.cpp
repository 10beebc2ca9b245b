#include "support/loopback_http_server.h"

#include <QTcpSocket>
#include <QUrl>

LoopbackHttpServer::LoopbackHttpServer(QObject *parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::on_connection);
}

bool LoopbackHttpServer::listen() { return server_.listen(QHostAddress::LocalHost, 0); }

void LoopbackHttpServer::route(const QString &path, const QByteArray &content_type, const QByteArray &body) {
    routes_[path] = {content_type, body};
}

void LoopbackHttpServer::on_connection() {
    while (QTcpSocket *s = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, s, [this, s, buffer]() {
            buffer->append(s->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> first = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString target = first.size() > 1 ? QString::fromUtf8(first[1]) : QString();
            requests_ << target;
            const QString path = QUrl(target).path();
            QByteArray status = "404 Not Found", type = "text/plain", body = "not found";
            if (routes_.contains(path)) {
                status = "200 OK";
                type = routes_[path].first;
                body = routes_[path].second;
            }
            QByteArray resp = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                              "\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body;
            s->write(resp);
            s->disconnectFromHost();
            buffer->clear();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
}
