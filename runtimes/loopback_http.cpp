#include "runtimes/loopback_http.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroNetworkReply>

#include <map>
#include <memory>

std::string reason_phrase(int status) {
    static const std::map<int, const char *> kPhrases = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
        {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"}, {409, "Conflict"},
        {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    };
    auto it = kPhrases.find(status);
    return it == kPhrases.end() ? std::string() : it->second;
}

std::string HttpOutcome::status_text() const {
    const std::string phrase = reason_phrase(status);
    return phrase.empty() ? std::to_string(status) : std::to_string(status) + " " + phrase;
}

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
