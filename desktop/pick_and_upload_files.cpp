// pick_and_upload_files: lets the user choose files and uploads each one in
// turn; a file that fails is logged and left out, and when every chosen file
// failed the command fails with the reasons, so the user is told.
#include "core/log.h"
#include "core/app_state.h"
#include "desktop/desktop_commands.h"
#include "desktop/file_dialogs.h"
#include "desktop/upload_file.h"

#include <QFileInfo>

namespace {

const QStringList SUPPORTED_EXTENSIONS = {
    QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),  QStringLiteral("gif"),
    QStringLiteral("webp"), QStringLiteral("svg"),  QStringLiteral("bmp"),  QStringLiteral("pdf"),
    QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"),
    QStringLiteral("txt"),  QStringLiteral("md"),   QStringLiteral("csv"),  QStringLiteral("html"),
    QStringLiteral("htm"),  QStringLiteral("json"), QStringLiteral("xml"),  QStringLiteral("zip"),
};

}  // namespace

QCoro::Task<CommandResult> pick_and_upload_files(AppState &state, CommandArgs args) {
    const std::string server_url = args.text("serverUrl");
    const auto token = args.opt_text("authToken");

    auto dialogs = file_dialogs();
    if (!dialogs) co_return CommandResult::failure(NO_FILE_DIALOGS_TEXT);
    const QString filter = QStringLiteral("All Supported");
    const QStringList chosen = co_await dialogs->pick_files(filter, SUPPORTED_EXTENSIONS);

    json answers = json::array();
    std::string failures;
    for (const QString &file : chosen) {
        const std::string path = file.toStdString();
        Result<json> answer = co_await upload_one_file(path, server_url, token, state.limits.net.upload_stall);
        if (answer) {
            answers.push_back(std::move(*answer));
            continue;
        }
        log_line(std::string(CMD_TAG) + "pick_and_upload_files error: " + answer.error());
        if (!failures.empty()) failures += "\n";
        failures += QFileInfo(file).fileName().toStdString() + ": " + answer.error();
    }
    if (answers.empty() && !failures.empty()) co_return CommandResult::failure(failures);
    co_return CommandResult::success(std::move(answers));
}
