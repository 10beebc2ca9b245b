#pragma once
// One HTTP exchange with a fresh client: only http and https addresses,
// an optional whole-exchange deadline (the reply is aborted when it runs
// out), and the answer's status, headers and whole body.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// The largest body an exchange keeps whole unless its caller names another
// cap (a body sink takes larger ones piece by piece).
inline constexpr qint64 HTTP_BODY_MAX_BYTES = 64ll * 1024 * 1024;

struct HttpAnswer {
    // No HTTP answer arrived (refused, unresolved, timed out before the
    // status line, unsupported address): `error` holds the client's text.
    bool delivered = false;
    // The answer's status arrived, but its body could not be read whole;
    // `error` holds the client's text.
    bool body_failed = false;
    std::string error;
    bool timed_out = false;  // the deadline ran out (before or after the status)
    // The body outgrew the cap and the exchange was ended (`body_failed`
    // set too; `error` says so and names the cap).
    bool too_large = false;
    int status = 0;
    QByteArray body;  // empty when a body sink took it
    // The client's text for any error it reported, an HTTP error status
    // included; empty when none.
    std::string client_error;
    QList<QNetworkReply::RawHeaderPair> headers;  // as received

    bool status_ok() const { return status >= 200 && status <= 299; }
    // The raw value of a header (names compared case-insensitively).
    std::optional<QByteArray> header(const QByteArray &name) const;
};

// Takes the body while it arrives (a download with progress and a size
// cap): the answer then keeps none of it.
struct HttpBodySink {
    // A status line and headers arrived (again after each redirect).
    std::function<void(int status, std::optional<qint64> content_length)> on_head;
    // A piece of the body; false aborts the exchange. The rest that is still
    // buffered when the exchange ends comes only when it ended without error.
    std::function<bool(const QByteArray &piece)> on_data;
};

// True for http:// and https:// addresses only.
bool is_http_url(const QUrl &url);
// "Unsupported URL scheme "file" (only http and https are allowed)"
std::string unsupported_url_text(const QUrl &url);

// Sends `verb` to `request`'s address with `body` (none when absent).
// `direct`: never through a proxy (for peers on this machine). What the
// request carries besides (redirect policy, transfer timeout, TLS
// settings, headers) applies as set. Without a sink the body is kept whole
// up to `max_body` bytes; a longer one ends the exchange (`too_large`).
QCoro::Task<HttpAnswer> http_exchange(QNetworkRequest request, QByteArray verb,
                                      std::optional<QByteArray> body,
                                      std::optional<std::chrono::milliseconds> deadline, bool direct = false,
                                      HttpBodySink sink = {}, qint64 max_body = HTTP_BODY_MAX_BYTES);

// The same with a body read from `body` while it is sent (a large file
// never held in memory). The device must know its size and be able to seek
// (a file, not a pipe), and have no parent; the exchange takes it and
// deletes it. The exchange runs on a thread of its own (the sink is called
// there) and comes back to the caller's thread with the answer.
QCoro::Task<HttpAnswer> http_exchange_streamed(QNetworkRequest request, QByteArray verb, QIODevice *body,
                                               std::optional<std::chrono::milliseconds> deadline,
                                               HttpBodySink sink = {}, qint64 max_body = HTTP_BODY_MAX_BYTES);

// GET of `url` with an optional whole-exchange deadline.
QCoro::Task<HttpAnswer> http_get(QUrl url, std::optional<std::chrono::milliseconds> deadline,
                                 HttpBodySink sink = {}, qint64 max_body = HTTP_BODY_MAX_BYTES);

// "64 MiB", "512 KiB", "100 bytes": a size limit as error texts name it.
std::string size_limit_text(qint64 bytes);

// UTF-8 text of a body, decoded by the charset that `content_type` names
// (UTF-8 when it names none or an unknown one); invalid sequences replaced.
std::string decode_body_text(const QByteArray &body, const std::optional<QByteArray> &content_type);
