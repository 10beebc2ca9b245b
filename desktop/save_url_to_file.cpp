// save_url_to_file: asks for a place with the save dialog, then downloads
// the address there (whatever the status).
#include "core/nul_check.h"
#include "core/runtime_thread.h"
#include "desktop/desktop_commands.h"
#include "desktop/file_dialogs.h"
#include "net/http_exchange.h"
#include "desktop/save_bytes.h"

#include <QString>

QCoro::Task<CommandResult> save_url_to_file(AppState &, CommandArgs args) {
    const std::string url = args.text("url");
    const std::string default_name = args.text("defaultFilename");
    if (auto bad = nul_refusal("file name", default_name)) co_return CommandResult::failure("write failed: " + *bad);
    const std::string filter_name = args.text("filterName");
    QStringList extensions;
    for (const auto &e : args.text_list("filterExtensions")) extensions << QString::fromStdString(e);

    // An address that can never be fetched is refused before asking the user.
    const QUrl target(QString::fromStdString(url));
    if (!is_http_url(target)) co_return CommandResult::failure("fetch failed: " + unsupported_url_text(target));

    auto dialogs = file_dialogs();
    if (!dialogs) co_return CommandResult::failure(NO_FILE_DIALOGS_TEXT);
    const QString preset = QString::fromStdString(default_name);
    const QString filter = QString::fromStdString(filter_name);
    std::optional<QString> chosen = co_await dialogs->save_path(preset, filter, extensions);
    if (!chosen) co_return CommandResult::success(nullptr);

    const std::string path = chosen->toStdString();
    auto open_job = [path]() { return StreamedFile::create_at(path); };
    Result<std::unique_ptr<StreamedFile>> opened = co_await run_blocking(std::move(open_job));
    if (!opened) co_return CommandResult::failure("write failed: " + opened.error());
    std::shared_ptr<StreamedFile> file = std::move(*opened);
    // No time limit: the body is written as it arrives, so memory stays
    // flat however long it runs.
    const std::optional<std::chrono::milliseconds> no_limit;
    FileDownload got = co_await download_into(target, no_limit, file, true);
    const HttpAnswer &answer = got.answer;
    if (!got.write_error.empty()) co_return CommandResult::failure("write failed: " + got.write_error);
    if (!answer.answered()) co_return CommandResult::failure("fetch failed: " + answer.error);
    if (!answer.whole()) co_return CommandResult::failure("read body failed: " + answer.error);

    auto commit_job = [file]() { return file->commit(); };
    const Result<void> saved = co_await run_blocking(std::move(commit_job));
    if (!saved) co_return CommandResult::failure("write failed: " + saved.error());
    co_return CommandResult::success(path);
}
