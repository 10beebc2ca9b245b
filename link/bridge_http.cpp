#include "link/bridge_http.h"

#include "link/skill_executor.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

QCoro::Task<BridgeResponse> bridge_request(uint16_t port, std::string path, std::optional<QByteArray> body,
                                           std::chrono::milliseconds limit) {
    BridgeResponse out;
    // A fresh client per request, never through a proxy: the bridge is local.
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromStdString(path))));
    const std::string token = skill_executor::mcp_bridge_token();
    if (!token.empty())
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
    QNetworkReply *reply;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager->post(request, *body);
    } else {
        reply = manager->get(request);
    }
    bool timed_out = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [reply, &timed_out]() {
        timed_out = true;
        reply->abort();
    });
    timer.start(limit);
    co_await qCoro(reply).waitForFinished();
    timer.stop();
    if (timed_out) {
        out.error = "operation timed out";
    } else if (reply->error() != QNetworkReply::NoError &&
               reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
        out.error = reply->errorString().toStdString();
    } else {
        out.ok = true;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
    }
    reply->deleteLater();
    co_return out;
}
