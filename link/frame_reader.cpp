#include "link/frame_reader.h"

FrameReader::FrameReader(QWebSocket *socket) : socket_(socket) {
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &m) { push(ReadItem{ReadItem::Text, m, 0, {}}); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &) { push(ReadItem{ReadItem::Binary, {}, 0, {}}); });
    // A close the socket did not start itself is the server's close frame.
    connect(socket, &QWebSocket::aboutToClose, this, [this]() {
        if (!socket_ || socket_->property("kestrumLocalClose").toBool() || close_frame_) return;
        close_frame_ = true;
        close_code = static_cast<int>(socket_->closeCode());
        close_reason_ = socket_->closeReason();
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                if (!error_ && socket_) error_ = socket_->errorString();
            });
    connect(socket, &QWebSocket::disconnected, this, [this]() { finish(); });
    connect(socket, &QObject::destroyed, this, [this]() { finish(); });
}

void FrameReader::push(ReadItem item) {
    if (finished_ || aborted_) return;
    queue_.push_back(std::move(item));
    ready_.notify();
}

void FrameReader::finish() {
    if (finished_) return;
    if (close_frame_)
        push(ReadItem{ReadItem::CloseFrame, {}, close_code, close_reason_});
    else if (error_)
        push(ReadItem{ReadItem::ReadError, *error_, 0, {}});
    else
        push(ReadItem{ReadItem::StreamEnded, {}, 0, {}});
    finished_ = true;
}

void FrameReader::abort() {
    aborted_ = true;
    queue_.clear();
    if (socket_) disconnect(socket_, nullptr, this, nullptr);
    ready_.notify();
}

QCoro::Task<ReadItem> FrameReader::next() {
    for (;;) {
        if (aborted_) co_return ReadItem{ReadItem::Aborted, {}, 0, {}};
        if (!queue_.empty()) {
            ReadItem item = std::move(queue_.front());
            queue_.pop_front();
            co_return item;
        }
        co_await ready_.wait(std::chrono::milliseconds(60000));
    }
}
