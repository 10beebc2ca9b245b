#include "support/tls_http_server.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QUrl>

void TlsHttpServer::incomingConnection(qintptr fd) {
    auto *sock = new QSslSocket(this);
    if (!sock->setSocketDescriptor(fd)) {
        delete sock;
        return;
    }
    sock->setLocalCertificate(cert_);
    sock->setPrivateKey(key_);
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(sock, &QSslSocket::readyRead, sock, [this, sock, buffer]() {
        buffer->append(sock->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> parts = buffer->left(buffer->indexOf("\r\n")).split(' ');
        buffer->clear();
        const QString target = parts.size() > 1 ? QString::fromLatin1(parts[1]) : QString();
        requests << target;
        const QString path = QUrl(target).path();
        TestRoute route;
        if (routes.contains(path)) {
            route = routes.value(path);
        } else {
            route.status = 404;
            route.body = "not found";
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n";
        if (route.status != 204) {
            head += "Content-Type: " + route.content_type + "\r\n";
            head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        }
        head += "\r\n";
        sock->write(head);
        sock->flush();
        const int n = std::max(1, route.pieces);
        const qsizetype step = (route.body.size() + n - 1) / n;
        for (qsizetype off = 0; off < route.body.size(); off += step) {
            sock->write(route.body.mid(off, step));
            sock->flush();
        }
        sock->disconnectFromHost();
    });
    QObject::connect(sock, &QSslSocket::disconnected, sock, &QObject::deleteLater);
    sock->startServerEncryption();
}

bool make_test_certificate(const QString &dir, QSslCertificate *cert, QSslKey *key) {
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return false;
    QFile cf(dir + "/cert.pem"), kf(dir + "/key.pem");
    if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly)) return false;
    *cert = QSslCertificate(cf.readAll(), QSsl::Pem);
    *key = QSslKey(kf.readAll(), QSsl::Ec, QSsl::Pem);
    return !cert->isNull() && !key->isNull();
}
