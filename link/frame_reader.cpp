#include "link/frame_reader.h"

#include "link/ws_writer.h"

#include <QStringEncoder>

#include <utility>

namespace {

std::size_t held_bytes(const ReadItem &item) { return std::size_t(item.received.size()) * sizeof(QChar); }

// The UTF-8 text of `s` made in one buffer of its exact size (toStdString
// would hold a second copy on the way).
std::string utf8_of(const QString &s) {
    const char16_t *p = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    std::size_t bytes = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) bytes += 1;
        else if (c < 0x800) bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) bytes += 4, ++i;
        else bytes += 3;
    }
    std::string out;
    out.reserve(bytes);
    QStringEncoder encoder(QStringEncoder::Utf8);
    constexpr qsizetype kPiece = 32 * 1024;
    char scratch[3 * kPiece + 4];
    for (qsizetype at = 0; at < n; at += kPiece) {
        const QStringView piece(p + at, std::min(kPiece, n - at));
        char *end = encoder.appendToBuffer(scratch, piece);
        out.append(scratch, std::size_t(end - scratch));
    }
    return out;
}

}  // namespace

FrameReader::FrameReader(QWebSocket *socket, std::size_t max_frame_bytes, std::size_t pause_bytes)
    : socket_(socket), pause_bytes_(pause_bytes) {
    socket->setMaxAllowedIncomingFrameSize(max_frame_bytes);
    socket->setMaxAllowedIncomingMessageSize(max_frame_bytes);
    // The queue shares the socket's text; it becomes UTF-8 when the read
    // loop takes it, once the socket has let go of the raw frame, so a
    // large frame is never held in three forms at once.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &m) { push(ReadItem{ReadItem::Text, {}, m, 0, {}}); });
    // The link speaks text only: a binary message is left with the socket,
    // which drops it.
    // A close the socket did not start itself is the server's close frame
    // (or the socket's own refusal of a message over the limit).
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
    if (item.kind == ReadItem::Text) queued_bytes_ += held_bytes(item);
    peak_queued_bytes_ = std::max(peak_queued_bytes_, queued_bytes_);
    // The socket takes nothing more from the system while its read buffer
    // is full: one byte, which no frame can be read from.
    if (queued_bytes_ > pause_bytes_ && !paused_ && socket_) {
        paused_ = true;
        socket_->setReadBufferSize(1);
    }
    queue_.push_back(std::move(item));
    ready_.notify();
}

void FrameReader::finish() {
    if (finished_) return;
    // A connection the writer dropped for lack of progress says so.
    const QVariant stalled = socket_ ? socket_->property(kWriteStalledProperty) : QVariant();
    if (stalled.isValid())
        push(ReadItem{ReadItem::ReadError, stalled.toString().toStdString(), {}, 0, {}});
    else if (close_frame_)
        push(ReadItem{ReadItem::CloseFrame, {}, {}, close_code, close_reason_.toStdString()});
    else if (error_)
        push(ReadItem{ReadItem::ReadError, error_->toStdString(), {}, 0, {}});
    else
        push(ReadItem{ReadItem::StreamEnded, {}, {}, 0, {}});
    finished_ = true;
}

void FrameReader::abort() {
    aborted_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    if (socket_) disconnect(socket_, nullptr, this, nullptr);
    ready_.notify();
}

QCoro::Task<ReadItem> FrameReader::next() {
    for (;;) {
        if (aborted_) co_return ReadItem{ReadItem::Aborted, {}, {}, 0, {}};
        if (!queue_.empty()) {
            ReadItem item = std::move(queue_.front());
            queue_.pop_front();
            if (item.kind == ReadItem::Text) {
                queued_bytes_ -= held_bytes(item);
                item.text = utf8_of(std::exchange(item.received, QString()));
            }
            if (paused_ && queued_bytes_ <= pause_bytes_ / 2 && socket_) {
                paused_ = false;
                socket_->setReadBufferSize(0);
            }
            co_return item;
        }
        co_await ready_.wait(std::chrono::milliseconds(60000));
    }
}
