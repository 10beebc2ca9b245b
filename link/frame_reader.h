#pragma once
// The reading half of one link connection: collects what the socket
// delivers, in arrival order, for the read loop to take one at a time.
// Connected to the socket before it opens, so no frame can be missed.
#include "core/notifier.h"

#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <deque>
#include <optional>

struct ReadItem {
    enum Kind { Text, Binary, CloseFrame, ReadError, StreamEnded, Aborted };
    Kind kind = StreamEnded;
    QString text;          // Text: the frame; ReadError: the error text
    int close_code = 0;    // CloseFrame
    QString close_reason;  // CloseFrame
};

class FrameReader : public QObject {
    Q_OBJECT
public:
    explicit FrameReader(QWebSocket *socket);

    // The next item; Aborted once abort() was called.
    QCoro::Task<ReadItem> next();
    // Stops reading: the waiting or next next() answers Aborted.
    void abort();

private:
    void push(ReadItem item);
    void finish();

    QPointer<QWebSocket> socket_;
    Notifier ready_;
    std::deque<ReadItem> queue_;
    bool aborted_ = false;
    bool finished_ = false;
    bool close_frame_ = false;
    int close_code = 0;
    QString close_reason_;
    std::optional<QString> error_;
};
