// download_file: downloads an address into the user's Downloads folder
// under a safe base name of the given file name, writing the body as it
// arrives. A file already there is never replaced: the download takes the
// next free "name (n).ext", and the answer is the path really written.
#include "core/nul_check.h"
#include "core/utf8.h"
#include "core/runtime_thread.h"
#include "core/app_state.h"
#include "desktop/desktop_commands.h"
#include "desktop/downloads_folder.h"
#include "net/http_exchange.h"
#include "net/http_reason.h"
#include "desktop/save_bytes.h"

#include <QString>

#include <cerrno>

#include <sys/stat.h>

QCoro::Task<CommandResult> download_file(AppState &state, CommandArgs args) {
    const std::string url = args.text("url");
    const std::string file_name = args.text("fileName");
    if (auto bad = nul_refusal("file name", file_name)) co_return CommandResult::failure("Save failed: " + *bad);

    const std::optional<std::chrono::milliseconds> deadline = state.limits.net.download;
    const QUrl target(QString::fromStdString(url));
    if (!is_http_url(target)) co_return CommandResult::failure("Download failed: " + unsupported_url_text(target));
    const auto folder = downloads_folder();
    if (!folder) co_return CommandResult::failure("Cannot find Downloads directory");
    const std::string name = safe_download_name(file_name);

    // The body goes to a new file in Downloads as it arrives; a link in
    // place of the folder or of the name is refused.
    auto open_job = [folder = *folder, name]() -> Result<std::unique_ptr<StreamedFile>> {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
            return Failure{"the Downloads folder " + folder + " does not exist"};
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

    auto commit_job = [file]() { return file->commit_as_new(); };
    const Result<std::string> saved = co_await run_blocking(std::move(commit_job));
    if (!saved) co_return CommandResult::failure("Save failed: " + saved.error());
    const std::string path = *folder + "/" + *saved;
    co_return CommandResult::success(lossy_utf8(path));
}
