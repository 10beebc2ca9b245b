// upload_local_file: uploads one named local file to the page's server.
#include "core/app_state.h"
#include "desktop/desktop_commands.h"
#include "desktop/upload_file.h"

QCoro::Task<CommandResult> upload_local_file(AppState &state, CommandArgs args) {
    std::string path = args.text("path");
    std::string server_url = args.text("serverUrl");
    auto token = args.opt_text("authToken");
    Result<json> answer = co_await upload_one_file(std::move(path), std::move(server_url), std::move(token),
                                                  state.limits.net.upload_stall);
    if (!answer) co_return CommandResult::failure(answer.error());
    co_return CommandResult::success(std::move(*answer));
}
