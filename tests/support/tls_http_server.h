#pragma once
// A tiny HTTPS server on 127.0.0.1 for tests: an HttpTestServer whose
// connections are upgraded to TLS with a certificate the test made.
// Each route answers a fixed status, headers and body; the body can be
// written in several pieces.
#include "support/http_test_server.h"

#include <QByteArray>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

struct TestRoute {
    int status = 200;
    QByteArray content_type = "application/json";
    QByteArray body;
    int pieces = 1;  // the body is written in this many writes
    bool stall_in_body = false;  // only the body's first half is sent; the connection stays open
    int piece_interval_ms = 0;   // with pieces: this long between writes (a peer that trickles)
};

class TlsHttpServer : public HttpTestServer {
public:
    TlsHttpServer(QSslCertificate cert, QSslKey key);

    // Route by path without the query; the full request target is recorded.
    QMap<QString, TestRoute> routes;
    QStringList requests;

private:
    CannedResponse on_request(const RecordedRequest &req);
};

// Makes a self-signed certificate for 127.0.0.1 with openssl in `dir`.
// Returns false when openssl fails.
bool make_test_certificate(const QString &dir, QSslCertificate *cert, QSslKey *key);
