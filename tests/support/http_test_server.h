#pragma once
// The one loopback HTTP/1.1 server behind the test fixtures (HttpFixture,
// FakeBridge, LoopbackHttpServer, TlsHttpServer, FakeHttpServer): listens on
// 127.0.0.1 (port 0) on the thread it lives on, reads one request per
// connection (headers and a Content-Length body), asks a handler for the
// answer and closes the connection after it. Options: TLS with a test
// certificate, stalls, delayed answers, raw bytes, a body in pieces.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>

struct RecordedRequest {
    QByteArray raw;  // request line, headers and body as received
    QByteArray method;
    QByteArray target;  // path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // First value of a header (case-insensitive name); null when absent.
    QByteArray header(const QByteArray &name) const;
    bool has_header(const QByteArray &name) const;
};

struct CannedResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;  // sent as given
    QByteArray body;
    bool stall = false;  // accept and never answer (after `raw`, if given)
    QByteArray raw;      // when set: written as it is instead of the above
    int delay_ms = 0;    // answer after this long
    int pieces = 1;      // the body is written in this many writes
    int piece_interval_ms = 0;  // with pieces: this long between writes (a peer that trickles)
};

// A response with a JSON body and "Content-Type: application/json".
CannedResponse json_response(int status, const QByteArray &reason, const QByteArray &body);

// Reads one whole request from the start of `buf`; false while incomplete.
bool parse_http_request(const QByteArray &buf, RecordedRequest &out);

class HttpTestServer : public QTcpServer {
public:
    using Handler = std::function<CannedResponse(const RecordedRequest &)>;

    // The handler runs on this object's thread, once per request.
    explicit HttpTestServer(Handler handler, QObject *parent = nullptr);
    // Every connection is upgraded to TLS with this certificate.
    void use_tls(QSslCertificate cert, QSslKey key);
    // Listens on 127.0.0.1, port chosen by the system.
    bool listen_loopback() { return listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr fd) override;

private:
    void serve(QAbstractSocket *socket);
    static void answer(QAbstractSocket *socket, const CannedResponse &resp);

    Handler handler_;
    std::optional<QPair<QSslCertificate, QSslKey>> tls_;
};
