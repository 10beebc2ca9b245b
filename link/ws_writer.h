#pragma once
// The writer half of one link connection, behind its own FIFO mutex and
// shared by reference counting (the link client while the connection is
// current, its read loop, and every task the read loop starts). It owns the
// socket: the socket lives as long as any holder keeps the writer.
#include "core/async_mutex.h"
#include "core/notifier.h"
#include "core/result.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QPointer>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class WsWriter {
public:
    // A write that hands no byte to the system for `stall_limit` ends the
    // connection.
    explicit WsWriter(QWebSocket *socket, std::chrono::milliseconds stall_limit);
    ~WsWriter();
    WsWriter(const WsWriter &) = delete;
    WsWriter &operator=(const WsWriter &) = delete;

    // Every send holds this for the whole write and flush.
    AsyncMutex mutex;

    // Pongs the read loop owes the server; paid by one task at a time, in
    // its turn for the writer (the read loop never waits for the writer).
    unsigned pongs_owed = 0;

    // Caller holds `mutex`. Sends one text message (`text` must be UTF-8)
    // and waits until it has been handed to the system. The message goes out
    // in fragments straight from `text`, never more than a few megabytes
    // ahead of the system, so a large message is held once. A peer that
    // takes nothing for the stall limit loses the connection: the write
    // fails and the read loop reports the end. A WebSocket whose own socket
    // cannot be found (a Qt that keeps it elsewhere) is never written to:
    // the send fails with a log line.
    QCoro::Task<Result<void>> send_text(std::string text);

    // Caller holds `mutex`. Sends the close frame and waits (up to `limit`)
    // until the connection is down; a connection that does not go down in
    // time is dropped.
    QCoro::Task<> close(std::chrono::milliseconds limit);

    // Drops the connection at once, without a close frame.
    void abort();

    bool is_open() const;
    // The error text of a failed write on this connection.
    std::string closed_error_text() const;

private:
    QAbstractSocket *transport() const;
    void write_fragment(QAbstractSocket *transport, bool first, bool last, char *data, size_t size);
    // Waits for the system to take bytes; false once the stall limit passed
    // without any (the connection is then dropped) or the socket is gone.
    QCoro::Task<bool> await_progress();

    QPointer<QWebSocket> socket_;
    QObject *relay_ = nullptr;  // child of the socket: context of its signals
    std::unique_ptr<Notifier> progress_;
    std::chrono::milliseconds stall_limit_;
    QElapsedTimer since_progress_;
};

// The socket property that carries why the writer dropped a connection, for
// the reader's report of its end.
inline constexpr const char *kWriteStalledProperty = "kestrumWriteStalled";
