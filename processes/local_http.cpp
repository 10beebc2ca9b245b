#include "processes/local_http.h"

#include "core/json_read.h"
#include "net/http_exchange.h"
#include "net/http_reason.h"

#include <QNetworkRequest>
#include <QUrl>

std::string LocalAnswer::status_text() const { return http_status_text(status); }

namespace {

// What came back, or why nothing did.
Result<LocalAnswer> local_answer(HttpAnswer answer, const char *timed_out_text) {
    // The timeout is checked before answered(), so a timed-out exchange reports the caller's own
    // text rather than the exchange's error.
    if (answer.timed_out()) return Failure{timed_out_text};
    if (!answer.answered()) return Failure{std::move(answer.error)};
    // Every status counts as an answer here, error statuses included; judging the status is left
    // to the caller.
    return LocalAnswer{answer.status, std::move(answer.body)};
}

}  // namespace

QCoro::Task<Result<LocalAnswer>> http_request(QByteArray method, QString url, std::optional<json> body,
                                              std::chrono::milliseconds timeout) {
    QNetworkRequest req(QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode));
    // Redirects are not followed, so a 3xx status comes back as the answer itself.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    std::optional<QByteArray> payload;
    if (body) {
        // Compact output with non-ASCII kept as is; invalid UTF-8 in strings is replaced instead
        // of making dump throw.
        payload = QByteArray::fromStdString(body->dump(-1, ' ', false, json::error_handler_t::replace));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    }
    HttpAnswer answer = co_await http_exchange(req, method, payload, timeout, /*direct=*/true);
    co_return local_answer(std::move(answer), "request timed out");
}

QNetworkRequest bridge_http_request(const McpBridgeEndpoint &bridge, const std::string &path, bool json_body) {
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(bridge.port).arg(QString::fromStdString(path))));
    if (!bridge.token.empty())
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(bridge.token));
    if (json_body) request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

QCoro::Task<Result<LocalAnswer>> bridge_request(McpBridgeEndpoint bridge, std::string path,
                                                std::optional<QByteArray> body, std::chrono::milliseconds limit) {
    QNetworkRequest request = bridge_http_request(bridge, path, body.has_value());
    const QByteArray verb = body ? "POST" : "GET";
    const std::optional<std::chrono::milliseconds> deadline = limit;
    HttpAnswer answer = co_await http_exchange(std::move(request), verb, std::move(body), deadline, /*direct=*/true);
    co_return local_answer(std::move(answer), "operation timed out");
}

QCoro::Task<Result<QByteArray>> fetch_bridge_tools(McpBridgeEndpoint bridge, std::chrono::milliseconds limit) {
    const std::string path = "/tools";
    Result<LocalAnswer> answer = co_await bridge_request(std::move(bridge), path, std::nullopt, limit);
    // Only the body goes on, whatever its status.
    if (!answer) co_return Failure{std::move(answer).error()};
    co_return std::move(answer->body);
}

// A body that is not JSON fails with the parser's text. JSON without a "tools" array yields an
// empty array: {"tools": 5} and [1] both give [].
Result<json> bridge_tool_list(const QByteArray &answer) {
    json parsed;
    try {
        parsed = read_json_or_throw(answer);
    } catch (const json::exception &e) {
        return Failure{e.what()};
    }
    if (parsed.is_object())
        if (auto t = parsed.find("tools"); t != parsed.end() && t->is_array()) return std::move(*t);
    return json::array();
}
