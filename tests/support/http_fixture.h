#pragma once
// A loopback HTTP/1.1 server for tests (an HttpTestServer) on a thread of
// its own, for code that blocks the test's thread while it waits: records
// every request as raw bytes and answers from a handler (or stalls, to test
// deadlines).
#include "support/http_test_server.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
