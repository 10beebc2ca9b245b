#pragma once
// The reading half of one link connection: collects what the socket
// delivers, in arrival order, for the read loop to take one at a time.
// Connected to the socket before it opens, so no frame can be missed. The
// read loop waits on nothing but this queue and empties it at each turn of
// the event loop. Should more than a bound wait all the same (the socket
// hands on everything one read from the system brought), the socket reads
// no more from the system until the loop has caught up, and the system's
// flow control holds the peer back meanwhile.
#include "core/notifier.h"

#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

struct ReadItem {
    enum Kind { Text, CloseFrame, ReadError, StreamEnded, Aborted };
    Kind kind = StreamEnded;
    std::string text;          // Text: the frame (UTF-8); ReadError: the error text
    QString received;          // Text while queued: the frame as the socket gave it
    int close_code = 0;        // CloseFrame
    std::string close_reason;  // CloseFrame
};

class FrameReader : public QObject {
    Q_OBJECT
public:
    // `max_frame_bytes` is the largest message the socket accepts (larger
    // ones end the connection before they are held whole). Once more than
    // `pause_bytes` wait, the socket stops reading from the system until
    // the read loop has taken them.
    FrameReader(QWebSocket *socket, std::size_t max_frame_bytes, std::size_t pause_bytes);

    // The next item; Aborted once abort() was called.
    QCoro::Task<ReadItem> next();
    // Stops reading: the waiting or next next() answers Aborted.
    void abort();

    // Bytes of text frames waiting for the read loop (as the socket's
    // UTF-16 text), and the most there ever were.
    std::size_t queued_bytes() const { return queued_bytes_; }
    std::size_t peak_queued_bytes() const { return peak_queued_bytes_; }
    // True while the socket is kept from reading because the queue is full.
    bool paused() const { return paused_; }

private:
    void push(ReadItem item);
    void finish();

    QPointer<QWebSocket> socket_;
    Notifier ready_;
    std::deque<ReadItem> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t peak_queued_bytes_ = 0;
    std::size_t pause_bytes_;
    bool paused_ = false;
    bool aborted_ = false;
    bool finished_ = false;
    bool close_frame_ = false;
    int close_code = 0;
    QString close_reason_;
    std::optional<QString> error_;
};
