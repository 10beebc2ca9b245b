#include "support/fake_link_server.h"

#include <sys/socket.h>

FakeLinkServer::FakeLinkServer() : ws_server_(QStringLiteral("fake-link"), QWebSocketServer::NonSecureMode) {
    tcp_.listen(QHostAddress::LocalHost, 0);
    connect(&tcp_, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket *raw = tcp_.nextPendingConnection()) {
            raw_pending_.push_back(raw);
            ws_server_.handleConnection(raw);
        }
    });
    connect(&ws_server_, &QWebSocketServer::newConnection, this, [this]() {
        while (QWebSocket *ws = ws_server_.nextPendingConnection()) {
            // Whole messages in one frame: the client's library rejects a
            // message whose frames split a character.
            ws->setOutgoingFrameSize(QWebSocket::maxOutgoingFrameSize());
            auto c = std::make_unique<Conn>();
            c->ws = ws;
            if (!raw_pending_.empty()) {
                c->raw = raw_pending_.front();
                raw_pending_.erase(raw_pending_.begin());
            }
            const size_t index = conns_.size();
            conns_.push_back(std::move(c));
            connect(ws, &QWebSocket::textMessageReceived, this, [this, index](const QString &m) {
                Conn &c = *conns_[index];
                const std::string text = m.toStdString();
                if (take_text && take_text(index, text)) return;
                c.texts.push_back(text);
                json frame = json::parse(text, nullptr, false);
                if (frame.is_discarded()) frame = nullptr;
                c.frames.push_back(frame);
                if (frame.is_object() && frame.value("type", "") == "connect") answer_connect(index);
                if (on_frame) on_frame(index, frame);
            });
            connect(ws, &QWebSocket::aboutToClose, this, [this, index]() {
                conns_[index]->close_frame_received = true;
            });
            connect(ws, &QWebSocket::disconnected, this, [this, index]() { conns_[index]->disconnected = true; });
        }
    });
}

FakeLinkServer::~FakeLinkServer() {
    for (auto &c : conns_)
        if (c->ws) c->ws->abort();
}

QString FakeLinkServer::url() const {
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(tcp_.serverPort());
}

void FakeLinkServer::answer_connect(size_t i) {
    switch (reply) {
    case ConnectReply::Connected:
        send_json(i, json{{"type", "connected"}, {"payload", connected_payload}});
        break;
    case ConnectReply::Error:
        send_json(i, json{{"type", "error"}, {"payload", error_payload}});
        break;
    case ConnectReply::Silent:
        break;
    case ConnectReply::CloseFrame:
        send_close(i, 1000, {});
        break;
    case ConnectReply::Fin:
        drop_fin(i);
        break;
    case ConnectReply::Rst:
        drop_rst(i);
        break;
    }
}

void FakeLinkServer::send_text(size_t i, const std::string &text) {
    if (auto &ws = conns_.at(i)->ws) ws->sendTextMessage(QString::fromStdString(text));
}

void FakeLinkServer::send_json(size_t i, const json &frame) { send_text(i, frame.dump()); }

void FakeLinkServer::send_binary(size_t i, const QByteArray &data) {
    if (auto &ws = conns_.at(i)->ws) ws->sendBinaryMessage(data);
}

void FakeLinkServer::send_close(size_t i, int code, const QString &reason) {
    if (auto &ws = conns_.at(i)->ws) ws->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}

void FakeLinkServer::stop_reading(size_t i) {
    if (auto &raw = conns_.at(i)->raw) {
        // A small buffer that nobody empties: the socket stops reading from
        // the system, whose buffers then fill.
        raw->setReadBufferSize(64 * 1024);
        raw->blockSignals(true);
    }
}

void FakeLinkServer::resume_reading(size_t i) {
    if (auto &raw = conns_.at(i)->raw) {
        raw->blockSignals(false);
        raw->setReadBufferSize(0);
        if (raw->bytesAvailable() > 0) QMetaObject::invokeMethod(raw, "readyRead", Qt::QueuedConnection);
    }
}

void FakeLinkServer::drop_fin(size_t i) {
    if (auto &raw = conns_.at(i)->raw) {
        raw->flush();
        ::shutdown(static_cast<int>(raw->socketDescriptor()), SHUT_RDWR);
    }
}

void FakeLinkServer::drop_rst(size_t i) {
    if (auto &raw = conns_.at(i)->raw) {
        struct linger l {1, 0};
        ::setsockopt(static_cast<int>(raw->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        raw->abort();
    }
}

std::vector<json> FakeLinkServer::frames_of(size_t i, const std::string &type) const {
    std::vector<json> out;
    for (const auto &f : conns_.at(i)->frames)
        if (f.is_object() && f.value("type", "") == type) out.push_back(f);
    return out;
}
