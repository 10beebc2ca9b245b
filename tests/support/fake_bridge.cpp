#include "support/fake_bridge.h"

#include "net/http_reason.h"

FakeBridge::FakeBridge() : server_([this](const RecordedRequest &r) { return on_request(r); }) {
    server_.listen_loopback();
}

CannedResponse FakeBridge::on_request(const RecordedRequest &r) {
    Request req;
    req.method = r.method.toStdString();
    req.path = r.target.toStdString();
    for (const auto &[name, value] : r.headers) req.headers[name.toLower().toStdString()] = value.toStdString();
    req.body = r.body;
    requests.push_back(req);
    Route route;
    if (auto it = routes.find(req.path); it != routes.end())
        route = it->second;
    else
        route = Route{404, "not found"};
    CannedResponse resp;
    resp.status = route.status;
    const std::string_view phrase = http_reason_phrase(route.status);
    resp.reason = QByteArray(phrase.data(), qsizetype(phrase.size()));
    resp.headers = {{"Content-Type", "application/json"}};
    resp.body = route.body;
    resp.stall = route.hang;
    resp.delay_ms = route.delay_ms;
    return resp;
}
