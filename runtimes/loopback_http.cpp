/*
 * Sends one request to a local runtime and reduces what comes back to an HttpOutcome: either
 * answered with its status, or an error text.
 */
#include "runtimes/loopback_http.h"

#include "desktop/http_exchange.h"
#include "desktop/http_reason.h"

#include <QNetworkRequest>
#include <QUrl>

std::string HttpOutcome::status_text() const { return http_status_text(status); }

QCoro::Task<HttpOutcome> http_request(QByteArray method, QString url, std::optional<json> body,
                                      std::chrono::milliseconds timeout) {
    // The url is parsed strictly because it arrives encoded. Redirects are not followed, so the
    // status reported is the runtime's own, and HTTP/2 is not offered.
    QNetworkRequest req(QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    std::optional<QByteArray> payload;
    if (body) {
        // With replace, invalid UTF-8 inside strings is substituted instead of making dump throw.
        payload = QByteArray::fromStdString(body->dump(-1, ' ', false, json::error_handler_t::replace));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    }
    // The limit covers the whole exchange: a peer that trickles its answer
    // is cut off when it runs out, like one that never answers.
    auto exchange = http_exchange(req, method, payload, timeout, /*direct=*/true);
    const HttpAnswer answer = co_await std::move(exchange);
    HttpOutcome out;
    // An answer delivered after the time limit counts as timed out; only one delivered in time
    // keeps its status.
    if (answer.delivered && !answer.timed_out) {
        out.answered = true;
        out.status = answer.status;
    } else {
        out.error = answer.timed_out ? "request timed out" : answer.error;
    }
    co_return out;
}
