// download_file: downloads an address into the user's Downloads folder
// under a safe base name of the given file name, writing the body as it
// arrives.
#include "core/nul_check.h"
#include "core/runtime_thread.h"
#include "desktop/desktop_commands.h"
#include "desktop/downloads_folder.h"
#include "net/http_exchange.h"
#include "net/http_reason.h"
#include "net/net_time_limits.h"
#include "desktop/save_bytes.h"

#include <QString>

QCoro::Task<CommandResult> download_file(AppState &, CommandArgs args) {
    const std::string url = args.text("url");
    const std::string file_name = args.text("fileName");
    if (auto bad = nul_refusal("file name", file_name)) co_return CommandResult::failure("Save failed: " + *bad);

    const std::optional<std::chrono::milliseconds> deadline = NetTimeLimits::get(net_time_limits().download_ms);
    const QUrl target(QString::fromStdString(url));
    if (!is_http_url(target)) co_return CommandResult::failure("Download failed: " + unsupported_url_text(target));
    const auto folder = downloads_folder();
    if (!folder) co_return CommandResult::failure("Cannot find Downloads directory");
    const std::string name = safe_download_name(file_name);
    const std::string path = *folder + "/" + name;

    // The body goes to a new file in Downloads as it arrives; a link in
    // place of the folder or of the name is refused.
    auto open_job = [folder = *folder, name]() {
        return StreamedFile::create(folder, name, StreamedFile::Links::Refuse);
    };
    Result<std::unique_ptr<StreamedFile>> opened = co_await run_blocking(std::move(open_job));
    if (!opened) co_return CommandResult::failure("Save failed: " + opened.error());
    std::shared_ptr<StreamedFile> file = std::move(*opened);
    FileDownload got = co_await download_into(target, deadline, file, false);
    const HttpAnswer &answer = got.answer;
    if (!got.write_error.empty()) co_return CommandResult::failure("Save failed: " + got.write_error);
    if (!answer.answered()) co_return CommandResult::failure("Download failed: " + answer.error);
    if (!answer.status_ok())
        co_return CommandResult::failure("Download failed: HTTP " + http_status_text(answer.status));
    if (!answer.whole()) co_return CommandResult::failure("Read failed: " + answer.error);

    auto commit_job = [file]() { return file->commit(); };
    const Result<void> saved = co_await run_blocking(std::move(commit_job));
    if (!saved) co_return CommandResult::failure("Save failed: " + saved.error());
    co_return CommandResult::success(QString::fromUtf8(path.data(), qsizetype(path.size())).toStdString());
}
