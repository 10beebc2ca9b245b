#pragma once
// A scriptable HTTP peer on 127.0.0.1 standing in for the local MCP bridge.
#include "support/http_test_server.h"

#include <QByteArray>
#include <QObject>

#include <map>
#include <string>
#include <vector>

class FakeBridge : public QObject {
    Q_OBJECT
public:
    struct Route {
        int status = 200;
        QByteArray body;
        int delay_ms = 0;  // answer after this long
        bool hang = false; // never answer
    };
    struct Request {
        std::string method, path;
        std::map<std::string, std::string> headers;  // lower-case names
        QByteArray body;
    };

    FakeBridge();
    quint16 port() const { return server_.serverPort(); }
    std::map<std::string, Route> routes;  // by path
    std::vector<Request> requests;

private:
    CannedResponse on_request(const RecordedRequest &r);
    HttpTestServer server_;
};
