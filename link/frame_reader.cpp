#include "link/frame_reader.h"

#include "link/ws_writer.h"

#include <QStringEncoder>

#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A reader waiting for a frame looks again at least this often; a frame,
// the connection's end or an abort wakes it at once.
constexpr std::chrono::minutes kRecheckEvery{1};

std::size_t held_bytes(const ReadItem &item) { return std::size_t(item.received.size()) * sizeof(QChar); }

// Bytes of the UTF-8 text of UTF-16 `p`: one per unit, one more from
// U+0080, another from U+0800, a surrogate one less (a pair is four bytes).
// Eight units at a time where the processor has SSE2. A lone surrogate
// (which the socket's decoder never makes) is written as three bytes, one
// more than counted: the buffer then grows once.
std::size_t utf8_size(const char16_t *p, qsizetype n) {
    std::size_t bytes = std::size_t(n);
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i above_7f = _mm_set1_epi16(short(0xFF80));
    const __m128i above_7ff = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    const __m128i two = _mm_set1_epi16(2);
    while (i + 8 <= n) {
        // Per lane at most 2 a step: 8192 steps stay within a signed 16 bits.
        __m128i extra = zero;
        for (int step = 0; step < 8192 && i + 8 <= n; ++step, i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const __m128i high = _mm_and_si128(v, above_7ff);
            // 2, less one (a -1 mask) for each of: below U+0080, below
            // U+0800, a surrogate.
            extra = _mm_add_epi16(extra, two);
            extra = _mm_add_epi16(extra, _mm_cmpeq_epi16(_mm_and_si128(v, above_7f), zero));
            extra = _mm_add_epi16(extra, _mm_cmpeq_epi16(high, zero));
            extra = _mm_add_epi16(extra, _mm_cmpeq_epi16(high, surrogate));
        }
        const __m128i sums = _mm_madd_epi16(extra, _mm_set1_epi16(1));
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sums);
        bytes += std::size_t(lanes[0]) + std::size_t(lanes[1]) + std::size_t(lanes[2]) + std::size_t(lanes[3]);
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = p[i];
        bytes += (c >= 0x80) + (c >= 0x800) - QChar::isSurrogate(c);
    }
    return bytes;
}

// The UTF-8 text of `s` made in one buffer of its size (toStdString would
// hold a second copy on the way).
std::string utf8_of(const QString &s) {
    const char16_t *p = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    const std::size_t bytes = utf8_size(p, n);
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
        co_await ready_.wait(kRecheckEvery);
    }
}
