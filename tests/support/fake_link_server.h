#pragma once
// A scriptable link server on 127.0.0.1 (random port) for the link tests.
// It records every text frame it receives, answers `connect` as told, and
// can send frames, a close frame, or drop the TCP connection (FIN or RST).
#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FakeLinkServer : public QObject {
    Q_OBJECT
public:
    enum class ConnectReply { Connected, Error, Silent, CloseFrame, Fin, Rst };

    struct Conn {
        QPointer<QWebSocket> ws;
        QPointer<QTcpSocket> raw;
        std::vector<json> frames;  // received text frames, parsed (null when not JSON)
        std::vector<std::string> texts;
        bool disconnected = false;
        bool close_frame_received = false;
    };

    FakeLinkServer();
    ~FakeLinkServer() override;

    QString url() const;
    quint16 port() const { return tcp_.serverPort(); }

    ConnectReply reply = ConnectReply::Connected;
    json connected_payload = json{{"sessionId", "sess-1"}, {"skills", {"alpha", "beta"}}};
    json error_payload = json{{"message", "Invalid token"}, {"code", "AUTH"}};
    // Called for every received frame after recording (and after the
    // automatic answer to `connect`).
    std::function<void(size_t conn, const json &frame)> on_frame;
    // Called first for every received text; a text it answers true for is
    // the test's alone: neither recorded nor parsed (large answers that a
    // test checks as they come).
    std::function<bool(size_t conn, const std::string &text)> take_text;

    size_t count() const { return conns_.size(); }
    Conn &conn(size_t i) { return *conns_.at(i); }
    Conn &last() { return *conns_.back(); }

    void send_text(size_t i, const std::string &text);
    void send_json(size_t i, const json &frame);
    void send_binary(size_t i, const QByteArray &data);
    void send_close(size_t i, int code = 1000, const QString &reason = {});
    // Stops taking bytes from connection `i` (the client's writes then back
    // up once the system's buffers are full), and takes them again.
    void stop_reading(size_t i);
    void resume_reading(size_t i);
    void drop_fin(size_t i);
    void drop_rst(size_t i);

    // Frames of connection `i` whose type is `type`.
    std::vector<json> frames_of(size_t i, const std::string &type) const;

private:
    void answer_connect(size_t i);

    QTcpServer tcp_;
    QWebSocketServer ws_server_;
    std::vector<std::unique_ptr<Conn>> conns_;
    std::vector<QPointer<QTcpSocket>> raw_pending_;
};

// A message sink for a command's channel, safe from any thread.
#include "core/channel.h"
#include <mutex>

class RecordingChannel : public ChannelSink {
public:
    void send(const json &message) override {
        std::lock_guard lock(m_);
        messages_.push_back(message);
        texts_.push_back(message.dump());
    }
    std::vector<json> messages() const {
        std::lock_guard lock(m_);
        return messages_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_);
        return texts_;
    }
    size_t size() const {
        std::lock_guard lock(m_);
        return messages_.size();
    }

private:
    mutable std::mutex m_;
    std::vector<json> messages_;
    std::vector<std::string> texts_;
};
