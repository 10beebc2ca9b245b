#include "support/loopback_http_server.h"

#include <QUrl>

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent), server_([this](const RecordedRequest &req) { return on_request(req); }) {}

bool LoopbackHttpServer::listen() { return server_.listen_loopback(); }

void LoopbackHttpServer::route(const QString &path, const QByteArray &content_type, const QByteArray &body) {
    routes_[path] = {content_type, body};
}

CannedResponse LoopbackHttpServer::on_request(const RecordedRequest &req) {
    const QString target = QString::fromUtf8(req.target);
    requests_ << target;
    const QString path = QUrl(target).path();
    CannedResponse resp;
    resp.status = 404;
    resp.reason = "Not Found";
    resp.headers = {{"Content-Type", "text/plain"}};
    resp.body = "not found";
    if (routes_.contains(path)) {
        resp.status = 200;
        resp.reason = "OK";
        resp.headers = {{"Content-Type", routes_[path].first}};
        resp.body = routes_[path].second;
    }
    resp.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return resp;
}
