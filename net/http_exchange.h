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

// How an exchange ended: one value, so the answer cannot say two things at
// once. A status and headers came in the last four. A deadline that ran out
// (the exchange's own, or the request's transfer time-out) ends it in one of
// two ways, told apart by whether the status had come.
enum class HttpOutcome {
    NoAnswer,        // refused, unresolved, unsupported address, bad header value
    NoAnswerInTime,  // the deadline ran out before the status line
    Whole,           // the status, the headers and the whole body
    BodyFailed,      // the status came, the body could not be read whole
    BodyTimedOut,    // the status came, the deadline ran out before the body's end
    TooLarge,        // the body outgrew the cap and the exchange was ended
};

struct HttpAnswer {
    HttpOutcome outcome = HttpOutcome::NoAnswer;
    // Why the answer is not whole: the client's text, "operation timed out"
    // (both timed-out ends), or "the answer is larger than 64 MiB" (the cap
    // named). For a whole answer: the client's text for an HTTP error
    // status, empty when the status is not one.
    std::string error;
    int status = 0;                               // 0 when no status came
    QList<QNetworkReply::RawHeaderPair> headers;  // as received
    // What came of the body; empty when a body sink took it, and TooLarge.
    QByteArray body;

    // The status line (and headers) came.
    bool answered() const { return outcome != HttpOutcome::NoAnswer && outcome != HttpOutcome::NoAnswerInTime; }
    // The status, the headers and the whole body came.
    bool whole() const { return outcome == HttpOutcome::Whole; }
    bool timed_out() const { return outcome == HttpOutcome::NoAnswerInTime || outcome == HttpOutcome::BodyTimedOut; }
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
// up to `max_body` bytes; a longer one ends the exchange (`TooLarge`).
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
