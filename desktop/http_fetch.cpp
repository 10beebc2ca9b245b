// http_fetch: the page's general HTTP pass-through. Answers the body text
// whatever the status; only transport failures fail.
#include "desktop/desktop_commands.h"
#include "net/http_exchange.h"

#include <QString>

QCoro::Task<CommandResult> http_fetch(AppState &, CommandArgs args) {
    const std::string url = args.text("url");
    const QByteArray upper = QString::fromStdString(args.text("method")).toUpper().toUtf8();
    const QByteArray verb = upper == "PUT" || upper == "POST" || upper == "DELETE" ? upper : QByteArray("GET");
    const auto body = args.opt_text("body");
    const auto token = args.opt_text("authToken");

    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setRawHeader("Content-Type", "application/json");
    if (token) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *token));
    std::optional<QByteArray> payload;
    if (body) payload = QByteArray::fromStdString(*body);

    const std::optional<std::chrono::milliseconds> no_limit;
    HttpAnswer answer = co_await http_exchange(std::move(request), verb, std::move(payload), no_limit);
    if (!answer.whole()) co_return CommandResult::failure(answer.error);
    co_return CommandResult::success(decode_body_text(answer.body, answer.header("content-type")));
}
