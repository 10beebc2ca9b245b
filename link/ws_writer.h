#pragma once
// The writer half of one link connection, behind its own FIFO mutex and
// shared by reference counting (the link client while the connection is
// current, its read loop, and every task the read loop starts). It owns the
// socket: the socket lives as long as any holder keeps the writer.
#include "core/async_mutex.h"
#include "core/notifier.h"
#include "core/result.h"

#include <QPointer>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class WsWriter {
public:
    explicit WsWriter(QWebSocket *socket);
    ~WsWriter();
    WsWriter(const WsWriter &) = delete;
    WsWriter &operator=(const WsWriter &) = delete;

    // Every send holds this for the whole write and flush.
    AsyncMutex mutex;

    // Caller holds `mutex`. Sends one text frame and waits until it has been
    // handed to the system.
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
    QPointer<QWebSocket> socket_;
    QObject *relay_ = nullptr;  // child of the socket: context of its signals
    std::unique_ptr<Notifier> progress_;
    qint64 written_ = 0;
};
