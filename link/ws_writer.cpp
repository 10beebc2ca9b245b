#include "link/ws_writer.h"

#include <QElapsedTimer>

namespace {

// Bytes a client frame of `n` payload bytes takes on the wire (masked).
qint64 frame_bytes(qint64 n) {
    qint64 header = 2 + 4;
    if (n > 65535)
        header += 8;
    else if (n > 125)
        header += 2;
    return header + n;
}

// A message is split into frames of at most `frame_size` payload bytes.
qint64 message_bytes(qint64 n, qint64 frame_size) {
    if (frame_size <= 0 || n <= frame_size) return frame_bytes(n);
    qint64 total = 0;
    for (qint64 left = n; left > 0; left -= frame_size) total += frame_bytes(std::min(left, frame_size));
    return total;
}

}  // namespace

WsWriter::WsWriter(QWebSocket *socket) : socket_(socket) {
    relay_ = new QObject(socket);
    progress_ = std::make_unique<Notifier>();
    QObject::connect(socket, &QWebSocket::bytesWritten, relay_, [this](qint64 n) {
        written_ += n;
        progress_->notify();
    });
    QObject::connect(socket, &QWebSocket::disconnected, relay_, [this]() { progress_->notify(); });
}

WsWriter::~WsWriter() {
    if (!socket_) return;
    delete relay_;
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
    socket_->deleteLater();
}

bool WsWriter::is_open() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

std::string WsWriter::closed_error_text() const {
    if (socket_) {
        const QString e = socket_->errorString();
        if (!e.isEmpty() && e != QLatin1String("Unknown error")) return e.toStdString();
    }
    return "Trying to work with closed connection";
}

QCoro::Task<Result<void>> WsWriter::send_text(std::string text) {
    if (!is_open()) co_return Failure{closed_error_text()};
    const QString message = QString::fromStdString(text);
    const qint64 expected = message_bytes(static_cast<qint64>(message.toUtf8().size()),
                                          static_cast<qint64>(socket_->outgoingFrameSize()));
    written_ = 0;
    const qint64 sent = socket_->sendTextMessage(message);
    if (sent < 0 || !is_open()) co_return Failure{closed_error_text()};
    socket_->flush();
    // Wait until every byte of the frame has gone to the system (bytes of
    // automatic control answers only make this finish earlier).
    while (written_ < expected) {
        if (!is_open()) co_return Failure{closed_error_text()};
        co_await progress_->wait(std::chrono::milliseconds(1000));
        if (!socket_) co_return Failure{"Trying to work with closed connection"};
    }
    co_return done();
}

QCoro::Task<> WsWriter::close(std::chrono::milliseconds limit) {
    if (!socket_ || socket_->state() == QAbstractSocket::UnconnectedState) co_return;
    socket_->setProperty("kestrumLocalClose", true);
    socket_->close();
    QElapsedTimer clock;
    clock.start();
    while (socket_ && socket_->state() != QAbstractSocket::UnconnectedState) {
        const auto left = limit.count() - clock.elapsed();
        if (left <= 0) break;
        co_await progress_->wait(std::chrono::milliseconds(std::min<qint64>(left, 200)));
    }
    if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
}

void WsWriter::abort() {
    if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
}
