// secret_read, secret_write, secret_delete: the page's access to the
// credential store.
#include "core/app_state.h"
#include "desktop/desktop_commands.h"
#include "desktop/secret_store.h"

QCoro::Task<CommandResult> secret_read(AppState &state, CommandArgs args) {
    auto r = co_await state.secrets->read(args.text("name"));
    if (!r) co_return CommandResult::failure(r.error());
    // A name with no secret kept answers JSON null, not a failure; only a store error (invalid
    // name, lock wait, refusing system store) fails.
    co_return CommandResult::success(*r ? json(**r) : json(nullptr));
}

QCoro::Task<CommandResult> secret_write(AppState &state, CommandArgs args) {
    // Success may mean the value sits in the owner-only file for now, moving into the system store
    // once it takes secrets.
    auto r = co_await state.secrets->write(args.text("name"), args.text("value"));
    if (!r) co_return CommandResult::failure(r.error());
    co_return CommandResult::success(nullptr);
}

QCoro::Task<CommandResult> secret_delete(AppState &state, CommandArgs args) {
    // Also succeeds when nothing was kept under the name.
    auto r = co_await state.secrets->remove(args.text("name"));
    if (!r) co_return CommandResult::failure(r.error());
    co_return CommandResult::success(nullptr);
}
