// fetch_image_bytes: fetches an image's bytes and content type for the page,
// only from the service the link is connected to.
#include "core/action_context.h"
#include "core/app_state.h"
#include "desktop/desktop_commands.h"
#include "net/http_exchange.h"
#include "net/http_reason.h"

#include <QNetworkRequest>
#include <QString>

#include <algorithm>
#include <chrono>

namespace {

// The largest image handed over: each byte travels to the page as a JSON
// number, which costs some 40 bytes of memory on its way.
constexpr qint64 IMAGE_MAX_BYTES = 5ll * 1024 * 1024;

// Only tab and visible ASCII (space to tilde) make a usable header value.
bool printable_header(const QByteArray &v) {
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
    }
    return true;
}

// Same scheme, host and port (the scheme's default when none is given).
bool same_origin(const QUrl &a, const QUrl &b) {
    auto default_port = [](const QUrl &u) { return u.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme() == b.scheme() &&
           a.host() == b.host() && a.port(default_port(a)) == b.port(default_port(b));
}

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// How many redirects within the service's origin one image may take.
constexpr int kMaxRedirects = 10;

// The failure of an image whose redirect leaves the service's origin,
// followed by the address it leads to.
constexpr const char *kMovedText = "Fetch stopped: the image moved to ";

}  // namespace

QCoro::Task<CommandResult> fetch_image_bytes(AppState &state, CommandArgs args) {
    const std::string url = args.text("url");
    const QUrl address(QString::fromStdString(url));
    // The page's fallback for an image of the service that the web view
    // could not show; any other address (another host, a loopback port, a
    // file) gets no request from here.
    const std::optional<ServerInfo> service = state.actions.server_info->get();
    const QUrl service_base = service ? QUrl(QString::fromStdString(service->base)) : QUrl();
    if (!service || !same_origin(address, service_base))
        co_return CommandResult::failure("Fetch refused: images are fetched only from the service's own address");
    // Every hop is looked at before it is taken: a redirect is followed only
    // within the service's origin; one that leaves it is not requested, and
    // the failure names where it leads (the page shows that image only on a
    // click, like any other from elsewhere). The deadline covers all hops.
    const std::chrono::milliseconds limit = state.limits.net.image;
    const auto due = std::chrono::steady_clock::now() + limit;
    QUrl current = address;
    HttpAnswer answer;
    for (int hop = 0;; ++hop) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        const std::optional<std::chrono::milliseconds> deadline = std::max(left, std::chrono::milliseconds(0));
        QNetworkRequest request(current);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const QByteArray verb = "GET";
        auto exchange = http_exchange(std::move(request), verb, std::nullopt, deadline, false, {}, IMAGE_MAX_BYTES);
        answer = co_await std::move(exchange);
        if (!answer.answered() || !is_redirect(answer.status)) break;
        const std::optional<QByteArray> location = answer.header("location");
        if (!location) break;
        const QUrl next = current.resolved(QUrl::fromEncoded(location->trimmed()));
        if (!same_origin(next, service_base))
            co_return CommandResult::failure(std::string(kMovedText) + next.toString(QUrl::FullyEncoded).toStdString());
        if (hop + 1 >= kMaxRedirects) co_return CommandResult::failure("Fetch failed: too many redirects");
        current = next;
    }
    if (!answer.answered()) co_return CommandResult::failure("Fetch failed: " + answer.error);
    if (answer.outcome == HttpOutcome::TooLarge)
        co_return CommandResult::failure("Fetch failed: the image is larger than " + size_limit_text(IMAGE_MAX_BYTES));
    if (!answer.status_ok()) co_return CommandResult::failure("HTTP " + http_status_text(answer.status));

    std::string content_type = "image/png";
    if (auto ct = answer.header("content-type"); ct && printable_header(*ct)) content_type = ct->toStdString();
    if (!answer.whole()) co_return CommandResult::failure(answer.error);

    json bytes = json::array();
    bytes.get_ref<json::array_t &>().reserve(size_t(answer.body.size()));
    for (char c : answer.body) bytes.push_back(static_cast<unsigned char>(c));
    co_return CommandResult::success(json::array({content_type, std::move(bytes)}));
}
