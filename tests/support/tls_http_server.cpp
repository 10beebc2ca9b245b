/*
 * Answers each request to the test HTTPS server from the public routes map after recording its
 * target, and makes throwaway self-signed certificates with the openssl command.
 */
#include "support/tls_http_server.h"

#include <QFile>
#include <QProcess>
#include <QUrl>

TlsHttpServer::TlsHttpServer(QSslCertificate cert, QSslKey key)
    : HttpTestServer([this](const RecordedRequest &req) { return on_request(req); }) {
    use_tls(std::move(cert), std::move(key));
}

CannedResponse TlsHttpServer::on_request(const RecordedRequest &req) {
    const QString target = QString::fromLatin1(req.target);
    requests << target;
    // Lookup uses the path alone, so "/feed?x=1" matches the "/feed" route while requests keeps
    // the full target.
    const QString path = QUrl(target).path();
    TestRoute route;
    if (routes.contains(path)) {
        route = routes.value(path);
    } else {
        route.status = 404;
        route.body = "not found";
    }
    CannedResponse resp;
    resp.status = route.status;
    resp.reason = "X";
    // A 204 answer gets no Content-Type header.
    if (route.status != 204) resp.headers = {{"Content-Type", route.content_type}};
    resp.body = route.body;
    resp.pieces = route.pieces;
    resp.piece_interval_ms = route.piece_interval_ms;
    if (route.stall_in_body) {
        // The raw reply announces the whole body's Content-Length but carries only its first half
        // (3 bytes of a 6-byte body), so a client reading to that length keeps waiting.
        resp.raw = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nContent-Type: " + route.content_type +
                   "\r\nContent-Length: " + QByteArray::number(route.body.size()) + "\r\n\r\n" +
                   route.body.left(route.body.size() / 2);
        resp.stall = true;
    }
    return resp;
}

bool make_test_certificate(const QString &dir, QSslCertificate *cert, QSslKey *key) {
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"});
    // Waits up to 30 seconds; a timeout, a failed start or a nonzero exit status all give false.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return false;
    QFile cf(dir + "/cert.pem"), kf(dir + "/key.pem");
    if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly)) return false;
    *cert = QSslCertificate(cf.readAll(), QSsl::Pem);
    *key = QSslKey(kf.readAll(), QSsl::Ec, QSsl::Pem);
    return !cert->isNull() && !key->isNull();
}
