#include "runtimes/loopback_http.h"

#include "app/http_reason.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroNetworkReply>

#include <memory>

std::string HttpOutcome::status_text() const { return http_status_text(status); }

QCoro::Task<HttpOutcome> http_request(QByteArray method, QString url, std::optional<json> body,
                                      std::chrono::milliseconds timeout) {
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode));
    req.setTransferTimeout(int(timeout.count()));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QByteArray payload;
    if (body) {
        payload = QByteArray::fromStdString(body->dump(-1, ' ', false, json::error_handler_t::replace));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    }
    std::unique_ptr<QNetworkReply> reply(body ? nam.sendCustomRequest(req, method, payload)
                                              : nam.sendCustomRequest(req, method));
    co_await qCoro(reply.get()).waitForFinished();
    HttpOutcome out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        out.answered = true;
        out.status = status.toInt();
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        out.error = "request timed out";
    } else {
        out.error = reply->errorString().toStdString();
    }
    co_return out;
}
