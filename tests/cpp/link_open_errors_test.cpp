// What connect_server answers when the link cannot be opened: one row per
// way an opening fails, each against a peer on loopback (or a name under
// ".invalid", which never resolves), over ws:// and wss:// where both apply.
#include "support/closed_port.h"
#include "support/http_test_server.h"
#include "support/link_rig.h"
#include "support/log_capture.h"
#include "support/tls_http_server.h"

#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <regex>

namespace {

// Trusts `cert` for every TLS connection the process opens from now on,
// until the object goes.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const QSslCertificate &cert) : saved_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = saved_;
        trusting.addCaCertificate(cert);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(saved_); }
    TrustedCertificate(const TrustedCertificate &) = delete;
    TrustedCertificate &operator=(const TrustedCertificate &) = delete;

private:
    QSslConfiguration saved_;
};

// A plain HTTP server as a TLS client meets it: whatever arrives first (a
// TLS hello here) is answered with 400 Bad Request, and the connection is
// closed.
class BadRequestServer : public QTcpServer {
protected:
    void incomingConnection(qintptr fd) override {
        auto *sock = new QTcpSocket(this);
        if (!sock->setSocketDescriptor(fd)) {
            delete sock;
            return;
        }
        QObject::connect(sock, &QAbstractSocket::disconnected, sock, &QObject::deleteLater);
        QObject::connect(sock, &QIODevice::readyRead, sock, [sock]() {
            sock->readAll();
            sock->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            sock->disconnectFromHost();
        });
    }
};

// Every request the peer reads is answered with `answer`.
std::unique_ptr<HttpTestServer> answering(CannedResponse answer) {
    return std::make_unique<HttpTestServer>([answer](const RecordedRequest &) { return answer; });
}

CannedResponse status(int code, const QByteArray &reason) {
    CannedResponse r;
    r.status = code;
    r.reason = reason;
    r.body = reason;
    return r;
}

CannedResponse raw(const QByteArray &bytes, bool stall = false) {
    CannedResponse r;
    r.raw = bytes;
    r.stall = stall;
    return r;
}

struct OpenRow {
    std::string name;
    std::string url;           // the address connect_server is given
    std::string expected;      // the error it answers
    bool prefix_only = false;  // `expected` begins the answer (the TLS library's own wording follows)
    std::string logged;        // a text the log lines must hold (the socket's full text), if any
};

std::string loopback(const char *scheme, quint16 port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/ws";
}

// The page shows these texts as they stand: none may be Qt's placeholder
// or name one of the library's classes.
void expect_words(const std::string &name, const std::string &text) {
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << name << ": " << text;
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(\bQ[A-Z][A-Za-z]+)"))) << name << ": " << text;
    EXPECT_FALSE(text.empty()) << name;
}

}  // namespace

TEST(LinkOpenErrors, EachWayAnOpeningFailsIsAnsweredInWords) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSslCertificate cert, other_cert;
    QSslKey key, other_key;
    ASSERT_TRUE(make_test_certificate(dir.path(), &cert, &key));
    QTemporaryDir other_dir;
    ASSERT_TRUE(make_test_certificate(other_dir.path(), &other_cert, &other_key));
    TrustedCertificate trusted(cert);

    // Peers: each answer over plain TCP and over TLS with the trusted certificate.
    std::vector<std::unique_ptr<HttpTestServer>> peers;
    auto peer = [&](CannedResponse answer, bool tls, const QSslCertificate &c, const QSslKey &k) {
        auto p = answering(std::move(answer));
        if (tls) p->use_tls(c, k);
        EXPECT_TRUE(p->listen_loopback());
        peers.push_back(std::move(p));
        return peers.back()->serverPort();
    };
    auto both = [&](const std::string &name, CannedResponse answer, const std::string &expected,
                    const std::string &logged = {}) {
        return std::vector<OpenRow>{
            {name + " (ws)", loopback("ws", peer(answer, false, cert, key)), expected, false, logged},
            {name + " (wss)", loopback("wss", peer(answer, true, cert, key)), expected, false, logged},
        };
    };
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    BadRequestServer plain_http;
    ASSERT_TRUE(plain_http.listen(QHostAddress::LocalHost, 0));

    std::vector<OpenRow> rows = {
        {"name that does not resolve (ws)", "ws://kestrum-no-such-host.invalid/ws", "Host not found"},
        {"name that does not resolve (wss)", "wss://kestrum-no-such-host.invalid/ws", "Host not found"},
        {"nothing listening (ws)", loopback("ws", closed.port()), "Connection refused"},
        {"nothing listening (wss)", loopback("wss", closed.port()), "Connection refused"},
        {"wss to a plain HTTP server", loopback("wss", plain_http.serverPort()), "Error during SSL handshake: ", true},
        {"wss to a certificate nobody trusts", loopback("wss", peer(status(404, "Not Found"), true, other_cert, other_key)),
         "The certificate is self-signed, and untrusted"},
    };
    for (auto &&r : both("HTTP 404", status(404, "Not Found"),
                         "The server answered HTTP 404 (Not Found) instead of opening the link",
                         "QWebSocketPrivate::processHandshake: Unhandled http status code: 404 (Not Found)."))
        rows.push_back(r);
    for (auto &&r : both("HTTP 401", status(401, "Unauthorized"),
                         "The server answered HTTP 401 (Unauthorized) instead of opening the link"))
        rows.push_back(r);
    for (auto &&r : both("HTTP 500", status(500, "Internal Server Error"),
                         "The server answered HTTP 500 (Internal Server Error) instead of opening the link"))
        rows.push_back(r);
    for (auto &&r : both("an answer that is not HTTP", raw("hello there\r\n\r\n"),
                         "The server did not speak HTTP, so the link could not be opened",
                         "Read handshake request status failed"))
        rows.push_back(r);
    for (auto &&r : both("an HTTP answer whose headers cannot be read",
                         raw("HTTP/1.1 101 Switching Protocols\r\nno colon here\r\n\r\n"),
                         "The server's HTTP answer could not be read, so the link could not be opened",
                         "Parsing handshake request header failed"))
        rows.push_back(r);
    for (auto &&r : both("a switch without the WebSocket handshake's headers",
                         raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"),
                         "The server's answer to the upgrade was not a valid WebSocket handshake, so the link could not "
                         "be opened",
                         "Invalid parameter(s) presented during protocol upgrade: "))
        rows.push_back(r);
    for (auto &&r : both("a server that says nothing", raw({}, true),
                         "Connection timeout: server did not open the connection within 300 ms"))
        rows.push_back(r);

    LinkLimits limits = LinkRig::link_limits();
    limits.open = std::chrono::milliseconds(300);
    LinkRig rig(limits);
    for (const OpenRow &row : rows) {
        LogCapture log;
        const CommandResult r =
            rig.call("connect_server", {{"url", row.url}, {"mode", "chat"}, {"onEvent", {{"$channel", 1}}}});
        ASSERT_FALSE(r.ok()) << row.name;
        if (row.prefix_only)
            EXPECT_EQ(r.error().rfind(row.expected, 0), 0u) << row.name << ": " << r.error();
        else
            EXPECT_EQ(r.error(), row.expected) << row.name;
        expect_words(row.name, r.error());
        if (!row.logged.empty()) EXPECT_TRUE(log.contains(row.logged)) << row.name << "\n" << log.text();
        EXPECT_EQ(std::get<json>(rig.call("get_connection_status").value()), json(false)) << row.name;
    }
}
