#include "runtimes/bridge_http.h"

#include "desktop/http_exchange.h"

#include <QNetworkRequest>
#include <QUrl>

QCoro::Task<BridgeResponse> bridge_request(McpBridgeEndpoint bridge, std::string path, std::optional<QByteArray> body,
                                           std::chrono::milliseconds limit) {
    BridgeResponse out;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(bridge.port).arg(QString::fromStdString(path))));
    const std::string &token = bridge.token;
    if (!token.empty())
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
    if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray verb = body ? "POST" : "GET";
    const std::optional<std::chrono::milliseconds> deadline = limit;
    // A fresh client per request, never through a proxy: the bridge is local.
    auto exchange = http_exchange(std::move(request), verb, std::move(body), deadline, true);
    HttpAnswer answer = co_await std::move(exchange);
    if (answer.timed_out) {
        out.error = "operation timed out";
    } else if (!answer.delivered) {
        out.error = answer.error;
    } else {
        // Any status counts as an answer; a body cut short is taken as it came.
        out.ok = true;
        out.status = answer.status;
        out.body = answer.body;
    }
    co_return out;
}
