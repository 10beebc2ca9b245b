#pragma once
// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 (port 0) on a
// thread of its own, records every request as raw bytes, and answers from a
// handler (or stalls, to test deadlines). One request per connection; the
// connection is closed after the answer.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
};

class HttpFixture {
public:
    HttpFixture();
    ~HttpFixture();
    HttpFixture(const HttpFixture &) = delete;
    HttpFixture &operator=(const HttpFixture &) = delete;

    quint16 port() const { return port_; }
    QString url(const QString &path = QString()) const;

    // The handler runs on the fixture's thread.
    void set_handler(std::function<CannedResponse(const RecordedRequest &)> handler);
    // Shorthand: always answer this.
    void respond(CannedResponse response);

    std::vector<RecordedRequest> requests() const;
    size_t request_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    quint16 port_ = 0;
};

// A response with a JSON body and "Content-Type: application/json".
CannedResponse json_response(int status, const QByteArray &reason, const QByteArray &body);
