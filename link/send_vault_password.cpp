#include "link/link_commands.h"
#include "link/link_send.h"

QCoro::Task<CommandResult> send_vault_password_command(AppState &state, CommandArgs args) {
    json payload = json::object();
    payload["password"] = args.text("password");
    if (auto confirm = args.opt_text("confirmPassword")) payload["confirmPassword"] = *confirm;
    payload["isSetup"] = args.boolean("isSetup");
    co_return co_await send_link_frame(state, "vault.password", std::move(payload));
}
