#include "support/fake_bridge.h"

#include "app/http_reason.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

FakeBridge::FakeBridge() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket *s = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QTcpSocket::readyRead, this, [this, s, buffer]() {
                buffer->append(s->readAll());
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                Request req;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                req.method = first.value(0).toStdString();
                req.path = first.value(1).toStdString();
                qsizetype length = 0;
                for (int i = 1; i < lines.size(); ++i) {
                    const int colon = lines[i].indexOf(':');
                    if (colon < 0) continue;
                    const std::string name = lines[i].left(colon).trimmed().toLower().toStdString();
                    const std::string value = lines[i].mid(colon + 1).trimmed().toStdString();
                    req.headers[name] = value;
                    if (name == "content-length") length = std::stoll(value);
                }
                if (buffer->size() < end + 4 + length) return;
                req.body = buffer->mid(end + 4, length);
                buffer->clear();
                requests.push_back(req);
                Route route;
                if (auto it = routes.find(req.path); it != routes.end())
                    route = it->second;
                else
                    route = Route{404, "not found"};
                if (route.hang) return;
                QPointer<QTcpSocket> sp = s;
                auto answer = [sp, route]() {
                    if (!sp) return;
                    QByteArray out = "HTTP/1.1 " + QByteArray::fromStdString(http_status_text(route.status)) +
                                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                                     QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n" +
                                     route.body;
                    sp->write(out);
                    sp->disconnectFromHost();
                };
                if (route.delay_ms > 0)
                    QTimer::singleShot(route.delay_ms, this, answer);
                else
                    answer();
            });
        }
    });
}
