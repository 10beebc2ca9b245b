#include "link/ws_client.h"

#include "core/json_read.h"
#include "core/log.h"
#include "core/debug_text.h"
#include "link/frame.h"
#include "link/frame_reader.h"
#include "link/pending_connect.h"
#include "link/read_loop.h"
#include "link/registration.h"
#include "processes/local_http.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QUrl>
#include <QWebSocket>

namespace {

constexpr const char *kCancelledText = "Connection cancelled";

// What the user reads when the socket could not open the link, from the
// socket's error code and text. The socket's own words stay where they say
// what happened ("Host not found", "Connection refused", the TLS reason);
// the handshake's texts, which speak of the library's insides, are told
// again in plain words. The log keeps the socket's full text.
std::string opening_failure_text(QAbstractSocket::SocketError code, const QString &text) {
    static const QRegularExpression http_status(QStringLiteral(R"(Unhandled http status code: (\d+) \((.*)\)\.?$)"));
    if (const auto m = http_status.match(text); m.hasMatch()) {
        const QString reason = m.captured(2).trimmed();
        return "The server answered HTTP " + m.captured(1).toStdString() +
               (reason.isEmpty() ? "" : " (" + reason.toStdString() + ")") + " instead of opening the link";
    }
    if (text == QLatin1String("Read handshake request status failed"))
        return "The server did not speak HTTP, so the link could not be opened";
    if (text == QLatin1String("Read handshake request header failed") ||
        text == QLatin1String("Parsing handshake request header failed") || text == QLatin1String("Header is too large"))
        return "The server's HTTP answer could not be read, so the link could not be opened";
    // An upgrade the server answered, but not as the protocol asks.
    if (text.startsWith(QLatin1String("Invalid parameter(s) presented during protocol upgrade")) ||
        text.startsWith(QLatin1String("Accept-Key received from server")) ||
        text.startsWith(QLatin1String("Handshake: Server requests a version")) ||
        text.startsWith(QLatin1String("WebSocket server has chosen protocol")))
        return "The server's answer to the upgrade was not a valid WebSocket handshake, so the link could not be opened";
    if (text.contains(QLatin1String("Unknown error condition")))
        return "The server's answer did not open the link";
    // Any other text that starts with the name of one of the library's
    // functions loses that name.
    static const QRegularExpression function_name(QStringLiteral(R"(^\w+::\w+:\s*)"));
    QString words = text;
    words.remove(function_name);
    if (!words.isEmpty() && words != QLatin1String("Unknown error")) return words.toStdString();
    switch (code) {
    case QAbstractSocket::HostNotFoundError: return "Host not found";
    case QAbstractSocket::ConnectionRefusedError: return "Connection refused";
    case QAbstractSocket::RemoteHostClosedError: return "The remote host closed the connection";
    case QAbstractSocket::NetworkError: return "Network unreachable";
    case QAbstractSocket::SslHandshakeFailedError: return "The TLS handshake with the server failed";
    default: return "The connection ended before the link was open";
    }
}

json optional_text(const std::optional<std::string> &v) {
    return v ? json(*v) : json(nullptr);
}

// Ends a connection whose writer is no longer current: waits its turn for
// the writer and sends the close frame.
struct CloseState {
    bool done = false;
    std::unique_ptr<Notifier> notifier = std::make_unique<Notifier>();
};

QCoro::Task<> close_when_free(std::shared_ptr<WsWriter> writer, std::shared_ptr<CloseState> state,
                              std::chrono::milliseconds grace) {
    {
        auto guard = co_await writer->mutex.lock();
        if (writer->is_open()) co_await writer->close(grace);
    }
    state->done = true;
    state->notifier->notify();
}

}  // namespace

ojson ConnectResult::to_json() const {
    ojson o = ojson::object();
    o["session_id"] = session_id;
    o["device_id"] = device_id;
    o["skills"] = skills;
    return o;
}

std::string ConnectResult::debug() const {
    return "ConnectResult { session_id: " + debug_quote(session_id) + ", device_id: " + debug_quote(device_id) +
           ", skills: " + debug_list(skills) + " }";
}

static_assert(LinkLimits{}.max_frame == link_frame::kMaxFrameBytes, "the link's standard frame bound");

WsClient::WsClient(ActionContext actions, LinkLimits limits, ActionRunner run_action)
    : context_{std::move(run_action), limits, std::move(actions)} {}

WsClient::~WsClient() = default;

bool WsClient::connected() const {
    if (!connected_) return false;
    return !(read_loop_ && read_loop_->ended);
}

std::string http_base_from_ws_url(const std::string &url) {
    auto replace_all = [](std::string s, const std::string &from, const std::string &to) {
        for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
            s.replace(pos, from.size(), to);
        return s;
    };
    std::string base = replace_all(replace_all(url, "wss://", "https://"), "ws://", "http://");
    while (base.size() >= 3 && base.compare(base.size() - 3, 3, "/ws") == 0) base.resize(base.size() - 3);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

QCoro::Task<> WsClient::disconnect() {
    log_line("[WsClient] Disconnecting...");
    if (auto handle = std::exchange(read_loop_, nullptr)) handle->abort();
    if (auto writer = std::exchange(writer_, nullptr)) {
        // The close frame waits its turn behind a write in progress; a
        // connection that does not let it through in time is dropped.
        auto state = std::make_shared<CloseState>();
        close_when_free(writer, state, context_.limits.close_grace);
        QElapsedTimer clock;
        clock.start();
        while (!state->done) {
            const auto left = context_.limits.close_grace.count() - clock.elapsed();
            if (left <= 0) break;
            co_await state->notifier->wait(std::chrono::milliseconds(left));
        }
        if (!state->done) writer->abort();
    }
    connected_ = false;
    session_id_.reset();
}

// One connect in progress: what a disconnect needs to end it early.
struct WsClient::Attempt {
    bool cancelled = false;
    Notifier wake;  // the opening's progress, or a cancel
    std::shared_ptr<ConnectOneShot> answer;
};

void WsClient::cancel_connect() {
    auto attempt = attempt_;
    if (!attempt || attempt->cancelled) return;
    log_line("[WsClient] Cancelling the connect in progress");
    attempt->cancelled = true;
    attempt->wake.notify();
    if (attempt->answer) attempt->answer->cancel();
}

QCoro::Task<Result<ConnectResult>> WsClient::connect(ConnectParams p, Channel on_event) {
    auto attempt = std::make_shared<Attempt>();
    attempt_ = attempt;
    Result<ConnectResult> outcome = co_await connect_once(std::move(p), std::move(on_event), attempt);
    if (attempt_ == attempt) attempt_.reset();
    co_return outcome;
}

QCoro::Task<Result<ConnectResult>> WsClient::connect_once(ConnectParams p, Channel on_event,
                                                          std::shared_ptr<Attempt> attempt) {
    co_await disconnect();
    if (attempt->cancelled) co_return Failure{kCancelledText};
    log_line("[WsClient] Connecting to: " + loggable_address(p.url));

    // Open the socket. The reader is attached first so that no frame that
    // arrives right after the handshake can be missed.
    auto *socket = new QWebSocket();
    auto reader = std::make_shared<FrameReader>(socket, context_.limits.max_frame, context_.limits.read_pause);
    {
        enum class Opening { pending, open, failed };
        Opening state = Opening::pending;
        bool closed = false;  // `disconnected` came while opening
        std::optional<QAbstractSocket::SocketError> code;  // the first error the socket signalled
        std::string error;  // a failure of the opening's own (cancel, limit)
        QObject relay;
        QObject::connect(socket, &QWebSocket::connected, &relay, [&]() {
            if (state == Opening::pending) state = Opening::open;
            attempt->wake.notify();
        });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &relay,
                         [&](QAbstractSocket::SocketError signalled) {
                             if (state == Opening::pending) {
                                 state = Opening::failed;
                                 code = signalled;
                             }
                             attempt->wake.notify();
                         });
        // Over TLS `disconnected` comes before the error is set. So neither
        // signal reads the error: it is read after the wake-up, which is
        // queued and so runs once the socket has signalled both.
        QObject::connect(socket, &QWebSocket::disconnected, &relay, [&]() {
            if (state == Opening::pending) closed = true;
            attempt->wake.notify();
        });
        socket->open(QUrl(QString::fromStdString(p.url)));
        // Opening (name lookup, TCP, TLS, the upgrade) has its own limit, and
        // a disconnect ends it at once.
        QElapsedTimer clock;
        clock.start();
        while (state == Opening::pending && !closed) {
            if (attempt->cancelled) {
                log_line("[WsClient] Connect cancelled while opening");
                state = Opening::failed;
                error = kCancelledText;
                break;
            }
            const qint64 left = context_.limits.open.count() - clock.elapsed();
            if (left <= 0) {
                const std::string limit = duration_text(context_.limits.open);
                log_line("[WsClient] Opening timeout (" + limit + ")");
                state = Opening::failed;
                error = "Connection timeout: server did not open the connection within " + limit;
                break;
            }
            co_await attempt->wake.wait(std::chrono::milliseconds(std::min<qint64>(left, 1000)));
        }
        if (state == Opening::pending) state = Opening::failed;  // closed, and no error signalled
        if (state == Opening::failed) {
            if (error.empty()) {
                const QAbstractSocket::SocketError c = code.value_or(socket->error());
                const QString text = socket->errorString();
                const char *name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(c);
                log_line("[WsClient] Opening failed: " + text.toStdString() + " (" + (name ? name : "?") + ")");
                error = opening_failure_text(c, text);
            }
            reader.reset();
            socket->abort();
            socket->deleteLater();
            co_return Failure{error};
        }
    }
    log_line("[WsClient] WebSocket TCP connected");

    auto writer = std::make_shared<WsWriter>(socket, context_.limits.write_stall);
    writer_ = writer;

    const std::string device_id = "desktop-" + link_frame::new_uuid();
    json payload = json::object();
    payload["mode"] = p.mode;
    payload["deviceId"] = device_id;
    payload["authToken"] = optional_text(p.auth_token);
    payload["apiKey"] = optional_text(p.api_key);
    payload["model"] = optional_text(p.model);
    payload["copawUrl"] = optional_text(p.copaw_url);
    payload["copawToken"] = optional_text(p.copaw_token);
    payload["agentUrl"] = optional_text(p.agent_url);
    payload["agentToken"] = optional_text(p.agent_token);
    payload["agentProtocol"] = optional_text(p.agent_protocol);

    auto answer = std::make_shared<ConnectOneShot>();
    attempt->answer = answer;
    if (attempt->cancelled) answer->cancel();
    auto pending = std::make_shared<PendingConnect>();
    pending->sender = answer;

    // The read loop runs before the connect frame leaves, so the server's
    // answer cannot be missed.
    auto handle = std::make_shared<ReadLoopHandle>();
    handle->reader = reader;
    read_loop_ = handle;
    read_loop(handle, on_event, writer, pending, context_);

    Result<void> sent;
    {
        auto guard = co_await writer->mutex.lock();
        std::string frame = link_frame::build("connect", payload);
        sent = co_await writer->send_text(std::move(frame));
    }
    if (!sent) {
        // Leave nothing half-open behind.
        co_await disconnect();
        co_return Failure{std::move(sent).error()};
    }
    log_line("[WsClient] CONNECT message sent (mode: " + p.mode + ")");

    switch (co_await answer->receive(context_.limits.handshake)) {
    case ConnectOneShot::Outcome::TimedOut:
        // The log line and the text are fixed: they name the shipped limit
        // (15 s), also when `limits.handshake` is set to another one.
        log_line("[WsClient] Connection timeout (15s)");
        co_await disconnect();
        co_return Failure{"Connection timeout: server did not respond within 15 seconds"};
    case ConnectOneShot::Outcome::Cancelled:
        log_line("[WsClient] Connect cancelled while waiting for the server");
        co_await disconnect();
        co_return Failure{kCancelledText};
    case ConnectOneShot::Outcome::Dropped:
        log_line("[WsClient] Connection channel dropped");
        co_await disconnect();
        co_return Failure{"Connection failed: server closed connection"};
    case ConnectOneShot::Outcome::Answered:
        break;
    }
    const ConnectAnswer &a = *answer->answer();
    if (!a) {
        log_line("[WsClient] Server rejected: " + a.error());
        co_await disconnect();
        co_return Failure{a.error()};
    }
    const json &accepted = *a;

    ConnectResult result;
    result.device_id = device_id;
    if (accepted.is_object()) {
        if (auto s = accepted.find("sessionId"); s != accepted.end() && s->is_string())
            result.session_id = s->get<std::string>();
        if (auto sk = accepted.find("skills"); sk != accepted.end() && sk->is_array())
            for (const auto &e : *sk)
                if (e.is_string()) result.skills.push_back(e.get<std::string>());
    }
    connected_ = true;
    session_id_ = result.session_id;
    log_line("[WsClient] Connected! sessionId=" + result.session_id + ", skills=" + debug_list(result.skills));

    if (Result<void> registered = co_await send_desktop_register(); !registered)
        log_line("[WsClient] Failed to send desktop.register: " + registered.error());

    const std::string base = http_base_from_ws_url(p.url);
    context_.actions.server_info->set(ServerInfo{base, p.auth_token});
    log_line("[WsClient] Server info set for file upload: " + loggable_address(base));
    co_return std::move(result);
}

QCoro::Task<Result<void>> WsClient::send_desktop_register() {
    auto writer = writer_;
    if (!writer) co_return Failure{"Not connected"};
    json tools = json::array();
    if (const McpBridgeEndpoint bridge = context_.actions.mcp_bridge->get(); bridge.port != 0) {
        Result<QByteArray> listing = co_await fetch_bridge_tools(bridge, context_.limits.bridge_tools);
        if (Result<json> listed = listing.and_then(bridge_tool_list)) tools = std::move(*listed);
    }
    co_return co_await registration::send_desktop_register_with_mcp(writer, std::move(tools));
}

QCoro::Task<Result<void>> WsClient::send_frame(std::string type, json payload) {
    auto writer = writer_;
    if (!writer) co_return Failure{"Not connected"};
    const std::string text = link_frame::build(type, payload);
    auto guard = co_await writer->mutex.lock();
    co_return co_await writer->send_text(text);
}
