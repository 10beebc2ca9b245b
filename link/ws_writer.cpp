#include "link/ws_writer.h"
#include "core/limits.h"
#include "core/utf8.h"

#include "core/log.h"

#include <QRandomGenerator>
#include <QTcpSocket>

#include <cstring>

namespace {

// Payload bytes of one fragment of an outgoing message, and how far the
// writer runs ahead of what the system has taken.
constexpr size_t kFragmentBytes = size_t(1) << 20;
constexpr qint64 kAheadBytes = qint64(4) << 20;

// Client frames are masked: each byte XORed with the key, cycling.
void mask_in_place(char *data, size_t size, const unsigned char key[4]) {
    uint64_t wide;
    unsigned char pattern[8];
    for (int i = 0; i < 8; ++i) pattern[i] = key[i % 4];
    std::memcpy(&wide, pattern, 8);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        w ^= wide;
        std::memcpy(data + i, &w, 8);
    }
    for (; i < size; ++i) data[i] = char(static_cast<unsigned char>(data[i]) ^ key[i % 4]);
}

constexpr const char *kNoTransportText = "Cannot write to the link: the WebSocket's own socket was not found";

}  // namespace

WsWriter::WsWriter(QWebSocket *socket, std::chrono::milliseconds stall_limit)
    : socket_(socket), stall_limit_(stall_limit) {
    relay_ = new QObject(socket);
    progress_ = std::make_unique<Notifier>();
    since_progress_.start();
    QObject::connect(socket, &QWebSocket::bytesWritten, relay_, [this](qint64) {
        since_progress_.restart();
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
        const QVariant stalled = socket_->property(kWriteStalledProperty);
        if (stalled.isValid()) return stalled.toString().toStdString();
        const QString e = socket_->errorString();
        if (!e.isEmpty() && e != QLatin1String("Unknown error")) return e.toStdString();
    }
    return "Trying to work with closed connection";
}

// The connection's TCP (or TLS) socket, which the WebSocket keeps as its
// child (Qt's private layout; tests/cpp/ws_writer_test.cpp fails when a Qt
// keeps it elsewhere).
QAbstractSocket *WsWriter::transport() const {
    if (!socket_) return nullptr;
    return socket_->findChild<QAbstractSocket *>(QString(), Qt::FindDirectChildrenOnly);
}

void WsWriter::write_fragment(QAbstractSocket *transport, bool first, bool last, char *data, size_t size) {
    unsigned char header[14];
    size_t h = 0;
    header[h++] = static_cast<unsigned char>((last ? 0x80 : 0x00) | (first ? 0x1 : 0x0));
    if (size <= 125) {
        header[h++] = static_cast<unsigned char>(0x80 | size);
    } else if (size <= 0xFFFF) {
        header[h++] = 0x80 | 126;
        header[h++] = static_cast<unsigned char>(size >> 8);
        header[h++] = static_cast<unsigned char>(size);
    } else {
        header[h++] = 0x80 | 127;
        for (int shift = 56; shift >= 0; shift -= 8) header[h++] = static_cast<unsigned char>(uint64_t(size) >> shift);
    }
    const quint32 key = QRandomGenerator::global()->generate();
    unsigned char *k = header + h;
    std::memcpy(k, &key, 4);
    h += 4;
    mask_in_place(data, size, k);
    // Header and payload go in together: nothing else is written between.
    transport->write(reinterpret_cast<const char *>(header), qint64(h));
    if (size) transport->write(data, qint64(size));
}

QCoro::Task<bool> WsWriter::await_progress() {
    for (;;) {
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) co_return false;
        const qint64 left = stall_limit_.count() - since_progress_.elapsed();
        if (left <= 0) break;
        if (co_await progress_->wait(std::chrono::milliseconds(std::min<qint64>(left, 1000)))) co_return true;
    }
    const std::string why = "Write made no progress for " + duration_text(stall_limit_);
    log_line("[WsClient] " + why + "; dropping the connection");
    socket_->setProperty(kWriteStalledProperty, QString::fromStdString(why));
    socket_->abort();
    co_return false;
}

QCoro::Task<Result<void>> WsWriter::send_text(std::string text) {
    if (!is_open()) co_return Failure{closed_error_text()};
    QAbstractSocket *tcp = transport();
    if (!tcp) {
        // A Qt that keeps the socket elsewhere: nothing is written rather
        // than a message held whole several times over with no stall limit
        // (QWebSocket's own send). The connect's first frame fails this way,
        // so such a build never opens the link.
        log_line("[WsClient] The WebSocket's own socket was not found; refusing to write to the link");
        co_return Failure{kNoTransportText};
    }
    {
        QPointer<QAbstractSocket> guard(tcp);
        since_progress_.restart();
        size_t at = 0;
        do {
            while (guard && guard->bytesToWrite() > kAheadBytes)
                if (!co_await await_progress()) co_return Failure{closed_error_text()};
            if (!guard || !is_open()) co_return Failure{closed_error_text()};
            // Fragments end between characters: some peers check each one.
            size_t size = utf8_cut(std::string_view(text).substr(at), kFragmentBytes);
            if (size == 0) size = std::min(kFragmentBytes, text.size() - at);
            write_fragment(guard, at == 0, at + size == text.size(), text.data() + at, size);
            at += size;
        } while (at < text.size());
        std::string().swap(text);
        socket_->flush();
    }
    // Wait until every byte has gone to the system.
    since_progress_.restart();
    for (;;) {
        QAbstractSocket *t = transport();
        if (!t || !is_open()) co_return Failure{closed_error_text()};
        if (t->bytesToWrite() == 0) break;
        if (!co_await await_progress()) co_return Failure{closed_error_text()};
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
