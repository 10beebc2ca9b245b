#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests:
// fixed responses per path, and a record of every request path.
#include "support/http_test_server.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackHttpServer(QObject *parent = nullptr);
    bool listen();
    quint16 port() const { return server_.serverPort(); }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // Answers GET PATH (query ignored) with `body`.
    void route(const QString &path, const QByteArray &content_type, const QByteArray &body);
    // Request targets seen so far (path with query), in arrival order.
    QStringList requests() const { return requests_; }

private:
    CannedResponse on_request(const RecordedRequest &req);
    QMap<QString, QPair<QByteArray, QByteArray>> routes_;
    QStringList requests_;
    HttpTestServer server_;  // last: goes first, while the above still stand
};
