// The two commands answered on the caller's (GUI) thread.
#include "app/dispatcher.h"
#include "app/open_scope.h"
#include "core/log.h"
#include "core/nul_check.h"

#include <QString>

CommandResult frontend_log(AppState &, CommandArgs args) {
    log_line("[Frontend] " + args.text("msg"));
    return CommandResult::success(nullptr);
}

CommandResult open_url(AppState &, CommandArgs args) {
    const std::string url = args.text("url");
    if (auto bad = nul_refusal("address", url)) return CommandResult::failure(*bad);
    if (!url_in_open_scope(url))
        return CommandResult::failure("Refusing to open address outside the allowed scope: only "
                                      "http(s), mailto and tel addresses can be opened");
    return CommandResult::from_done(open_with_system(url));
}

void register_inline_commands(CommandRegistry &r) {
    r.add_inline("open_url", open_url);
    r.add_inline("frontend_log", frontend_log);
}
