#pragma once
// The page commands whose bodies live in this folder, one function per
// command under the command's own name (the service commands one file each,
// the secret commands in secret_commands.cpp), registered by
// register_desktop_commands (commands.cpp).
#include "core/args.h"
#include "core/command_result.h"

#include <QCoroTask>

struct AppState;
class CommandRegistry;

void register_desktop_commands(CommandRegistry &r);

QCoro::Task<CommandResult> http_fetch(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> save_url_to_file(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> download_file(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> fetch_image_bytes(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> pick_and_upload_files(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> upload_local_file(AppState &state, CommandArgs args);

// The page's access to the credential store.
QCoro::Task<CommandResult> secret_read(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> secret_write(AppState &state, CommandArgs args);
QCoro::Task<CommandResult> secret_delete(AppState &state, CommandArgs args);
