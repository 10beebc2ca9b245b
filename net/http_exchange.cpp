#include "net/http_exchange.h"
#include "core/utf8.h"


#include <QCoroNetworkReply>
#include <QCoroThread>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include <pthread.h>
#include <sched.h>

namespace {

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

}  // namespace

std::optional<QByteArray> HttpAnswer::header(const QByteArray &name) const {
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

bool is_http_url(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

std::string unsupported_url_text(const QUrl &url) {
    if (url.scheme().isEmpty())
        return "Invalid URL \"" + url.toString().toStdString() + "\" (only http and https are allowed)";
    return "Unsupported URL scheme \"" + url.scheme().toStdString() +
           "\" (only http and https are allowed)";
}

namespace {

constexpr qint64 kReadAheadBytes = 4 * 1024 * 1024;

// The error the client reports for an answer with an error status (400 and
// up) that arrived whole: it only mirrors the status. Some fall among the
// network and protocol errors (400 and 418 are "invalid operation", 407 a
// proxy's), so a body that came whole is told by this, not by the range.
QNetworkReply::NetworkError status_mirror_error(int status) {
    switch (status) {
    case 400:
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default:
        if (status > 500) return QNetworkReply::UnknownServerError;
        if (status >= 400) return QNetworkReply::UnknownContentError;
        return QNetworkReply::NoError;
    }
}

// Starts the request on the exchange's own client.
// Aborts the reply once the clock reaches `due()` (asked again each time the
// timer fires, so a moving limit such as "no byte for N s" follows the
// transfer), never before it: a coarse timer may fire up to 5% early, so a
// precise one is used and re-armed for whatever is left. The abort runs from
// the event loop, not inside the timer's signal.
void abort_when_due(QTimer &timer, std::function<std::chrono::steady_clock::time_point()> due, bool &timed_out,
                    QNetworkReply *reply) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timer, due, &timed_out, reply]() {
        const auto left = due() - std::chrono::steady_clock::now();
        if (left > std::chrono::steady_clock::duration::zero()) {
            timer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
            return;
        }
        QMetaObject::invokeMethod(
            reply,
            [&timed_out, reply]() {
                if (reply->isFinished()) return;
                timed_out = true;
                reply->abort();
            },
            Qt::QueuedConnection);
    });
    timer.start(std::max(std::chrono::milliseconds(0),
                         std::chrono::ceil<std::chrono::milliseconds>(due() - std::chrono::steady_clock::now())));
}

using StartReply = std::function<QNetworkReply *(QNetworkAccessManager &, const QNetworkRequest &)>;

QCoro::Task<HttpAnswer> run_exchange(QNetworkRequest request, StartReply start,
                                     std::optional<std::chrono::milliseconds> deadline, bool direct,
                                     HttpBodySink sink, qint64 max_body) {
    HttpAnswer answer;
    if (!is_http_url(request.url())) {
        answer.error = unsupported_url_text(request.url());
        co_return answer;
    }
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        if (value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            answer.error = "invalid header value for " + name.toStdString();
            co_return answer;
        }
    }
    // Without a sink the body is gathered here as it arrives, never past
    // its cap.
    bool too_large = false;
    const bool keep_body = !sink.on_data;
    if (keep_body)
        sink.on_data = [&answer, &too_large, max_body](const QByteArray &piece) {
            if (answer.body.size() + piece.size() > max_body) {
                too_large = true;
                return false;
            }
            answer.body.append(piece);
            return true;
        };
    // A new client per exchange: nothing is shared between calls. Client and
    // reply go with deleteLater(): when the deadline aborts the reply, this
    // exchange ends inside abort(), which still uses the reply afterwards.
    std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager());
    if (direct) manager->setProxy(QNetworkProxy::NoProxy);
    // The request's transfer time-out (no byte moved either way for that
    // long) is kept here, not by the client: the client's timer is coarse
    // and may end a transfer up to 5% before the time-out it was given.
    const std::chrono::milliseconds idle_limit(request.transferTimeout());
    request.setTransferTimeout(0);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(start(*manager, request));
    // The client reads ahead of this exchange by at most this much.
    reply->setReadBufferSize(kReadAheadBytes);
    if (sink.on_head)
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&sink, r = reply.get()]() {
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            sink.on_head(status, length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt);
        });
    bool sink_refused = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&sink, &sink_refused, r = reply.get()]() {
        const QByteArray piece = r->readAll();
        if (!piece.isEmpty() && !sink.on_data(piece)) {
            sink_refused = true;
            r->abort();
        }
    });

    bool timed_out = false;
    QTimer timer;
    if (deadline) {
        const auto due = std::chrono::steady_clock::now() + *deadline;
        abort_when_due(timer, [due] { return due; }, timed_out, reply.get());
    }
    QTimer idle;
    auto last_move = std::chrono::steady_clock::now();
    if (idle_limit.count() > 0) {
        auto moved = [&last_move]() { last_move = std::chrono::steady_clock::now(); };
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), moved);
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), moved);
        abort_when_due(idle, [&last_move, idle_limit] { return last_move + idle_limit; }, timed_out, reply.get());
    }
    if (!reply->isFinished()) co_await reply.get();
    timer.stop();
    idle.stop();
    QObject::disconnect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), nullptr);
    QObject::disconnect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), nullptr);
    QObject::disconnect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), nullptr);
    QObject::disconnect(reply.get(), &QNetworkReply::readyRead, reply.get(), nullptr);
    const auto err = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::string error_text = timed_out ? std::string("operation timed out")
                                             : reply->errorString().toStdString();
    if (!status.isValid()) {
        answer.outcome = timed_out ? HttpOutcome::NoAnswerInTime : HttpOutcome::NoAnswer;
        answer.error = error_text;
        co_return answer;
    }
    answer.status = status.toInt();
    answer.headers = reply->rawHeaderPairs();
    // An error that only mirrors the status: the answer came whole.
    const bool status_only = err != QNetworkReply::NoError && err == status_mirror_error(answer.status);
    // What is still buffered: a kept body takes it whatever the status; a
    // caller's sink only when the exchange ended without error. A body cut
    // off by the deadline is not whole whatever is left.
    if (!too_large && !timed_out && (keep_body || err == QNetworkReply::NoError || status_only)) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty()) sink.on_data(rest);
    }
    if (too_large) {
        answer.outcome = HttpOutcome::TooLarge;
        answer.body.clear();
        answer.error = "the answer is larger than " + size_limit_text(max_body);
    } else if (timed_out) {
        answer.outcome = HttpOutcome::BodyTimedOut;
        answer.error = error_text;
    } else if (!status_only && ((err > 0 && err < 200) || (err >= 300 && err < 400))) {
        // Errors 1-199 (network and proxy) and 300-399 (protocol) after the
        // status line mean the body did not arrive whole.
        answer.outcome = HttpOutcome::BodyFailed;
        answer.error = error_text;
    } else {
        // 200-299 and 400-499, and those above, only mirror an HTTP error
        // status.
        answer.outcome = HttpOutcome::Whole;
        if (err != QNetworkReply::NoError) answer.error = error_text;
    }
    co_return answer;
}

}  // namespace

QCoro::Task<HttpAnswer> http_exchange(QNetworkRequest request, QByteArray verb,
                                      std::optional<QByteArray> body,
                                      std::optional<std::chrono::milliseconds> deadline, bool direct,
                                      HttpBodySink sink, qint64 max_body) {
    StartReply start = [verb, body = std::move(body)](QNetworkAccessManager &m, const QNetworkRequest &r) {
        if (verb == "GET" && !body) return m.get(r);
        return m.sendCustomRequest(r, verb, body.value_or(QByteArray()));
    };
    co_return co_await run_exchange(std::move(request), std::move(start), deadline, direct, std::move(sink), max_body);
}

namespace {

// Readies the calling thread, and every thread it starts from now on, for
// a bulk transfer: kept on the CPU it runs on now, and scheduled as batch
// work (a thread it wakes does not preempt it, so it goes back to waiting
// first, one switch instead of two). Nothing changes where the system
// refuses.
void settle_for_bulk_transfer() {
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    const sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
}

// Ends a thread's event loop; the thread object goes once it has finished.
struct QuitThread {
    void operator()(QThread *t) const { t->quit(); }
};

}  // namespace

QCoro::Task<HttpAnswer> http_exchange_streamed(QNetworkRequest request, QByteArray verb, QIODevice *body,
                                               std::optional<std::chrono::milliseconds> deadline,
                                               HttpBodySink sink, qint64 max_body) {
    // The client's own thread takes a request body from the thread of the
    // reply 16 KiB at a time, each piece a round trip between the two
    // threads. Woken on different CPUs, those round trips cost several times
    // the transfer itself (1 GB over loopback: 6 s against 1 s on one CPU).
    // So the exchange runs on a thread of its own, kept on one CPU, and the
    // client's thread, started from it, stays on the same one.
    QThread *home = QThread::currentThread();
    std::unique_ptr<QThread, QuitThread> worker(new QThread());
    worker->setObjectName(QStringLiteral("HTTP upload"));
    QObject::connect(worker.get(), &QThread::finished, worker.get(), &QObject::deleteLater);
    worker->start();
    // Owned here until a reply takes it (as its child, gone with it).
    body->moveToThread(worker.get());
    auto device = std::make_shared<std::unique_ptr<QIODevice>>(body);
    StartReply start = [verb, device](QNetworkAccessManager &m, const QNetworkRequest &r) {
        QNetworkReply *reply = m.sendCustomRequest(r, verb, device->get());
        device->release()->setParent(reply);
        return reply;
    };
    co_await QCoro::moveToThread(worker.get());
    settle_for_bulk_transfer();
    HttpAnswer answer = co_await run_exchange(std::move(request), std::move(start), deadline, false, std::move(sink), max_body);
    co_await QCoro::moveToThread(home);
    co_return answer;
}

std::string size_limit_text(qint64 bytes) {
    constexpr qint64 kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes >= gib && bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string decode_body_text(const QByteArray &body, const std::optional<QByteArray> &content_type) {
    QByteArray charset;
    if (content_type) {
        for (const QByteArray &param : content_type->split(';')) {
            const QByteArray p = param.trimmed();
            if (p.size() > 8 && p.left(8).toLower() == "charset=") {
                charset = p.mid(8).trimmed();
                if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
                    charset = charset.mid(1, charset.size() - 2);
            }
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            QString text = decoder.decode(body);
            return text.toStdString();
        }
    }
    return lossy_utf8(std::string_view(body.constData(), size_t(body.size())));
}

QCoro::Task<HttpAnswer> http_get(QUrl url, std::optional<std::chrono::milliseconds> deadline, HttpBodySink sink,
                                 qint64 max_body) {
    const QByteArray verb = "GET";
    const std::optional<QByteArray> no_body;
    co_return co_await http_exchange(QNetworkRequest(url), verb, no_body, deadline, false, std::move(sink), max_body);
}
