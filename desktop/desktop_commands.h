#pragma once
// Bodies of the desktop service commands (one file each).
#include "core/args.h"
#include "core/command_result.h"

#include <QCoroTask>

class CommandRegistry;

// Registration: the service commands (commands.cpp) and the secret
// commands (secret_commands.cpp).
void register_desktop_commands(CommandRegistry &r);
void register_secret_commands(CommandRegistry &r);

QCoro::Task<CommandResult> http_fetch(CommandArgs args);
QCoro::Task<CommandResult> save_url_to_file(CommandArgs args);
QCoro::Task<CommandResult> download_file(CommandArgs args);
QCoro::Task<CommandResult> fetch_image_bytes(CommandArgs args);
QCoro::Task<CommandResult> pick_and_upload_files(CommandArgs args);
QCoro::Task<CommandResult> upload_local_file(CommandArgs args);
