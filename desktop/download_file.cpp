// download_file: downloads an address into the user's Downloads folder
// under a safe base name of the given file name.
#include "core/nul_check.h"
#include "core/runtime_thread.h"
#include "desktop/desktop_commands.h"
#include "desktop/downloads_folder.h"
#include "desktop/http_exchange.h"
#include "desktop/http_reason.h"
#include "desktop/net_time_limits.h"
#include "desktop/save_bytes.h"

#include <QString>

QCoro::Task<CommandResult> download_file(AppState &, CommandArgs args) {
    const std::string url = args.text("url");
    const std::string file_name = args.text("fileName");
    if (auto bad = nul_refusal("file name", file_name)) co_return CommandResult::failure("Save failed: " + *bad);

    const std::optional<std::chrono::milliseconds> deadline = NetTimeLimits::get(net_time_limits().download_ms);
    auto exchange = http_get(QUrl(QString::fromStdString(url)), deadline);
    HttpAnswer answer = co_await std::move(exchange);
    if (!answer.delivered) co_return CommandResult::failure("Download failed: " + answer.error);
    if (!answer.status_ok())
        co_return CommandResult::failure("Download failed: HTTP " + http_status_text(answer.status));
    if (answer.body_failed) co_return CommandResult::failure("Read failed: " + answer.error);

    const auto folder = downloads_folder();
    if (!folder) co_return CommandResult::failure("Cannot find Downloads directory");
    const std::string path = *folder + "/" + safe_download_name(file_name);
    const QByteArray bytes = std::move(answer.body);
    auto job = [path, bytes]() { return save_bytes_to_file(path, bytes); };
    auto saving = run_blocking(std::move(job));
    const Result<void> saved = co_await std::move(saving);
    if (!saved) co_return CommandResult::failure("Save failed: " + saved.error());
    co_return CommandResult::success(QString::fromUtf8(path.data(), qsizetype(path.size())).toStdString());
}
