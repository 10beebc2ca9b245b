// Registers the page commands whose bodies live in this folder.
#include "core/command_registry.h"
#include "desktop/desktop_commands.h"

void register_desktop_commands(CommandRegistry &r) {
    r.add("http_fetch", [](AppState &, CommandArgs a) { return http_fetch(std::move(a)); });
    r.add("save_url_to_file", [](AppState &, CommandArgs a) { return save_url_to_file(std::move(a)); });
    r.add("download_file", [](AppState &, CommandArgs a) { return download_file(std::move(a)); });
    r.add("fetch_image_bytes", [](AppState &, CommandArgs a) { return fetch_image_bytes(std::move(a)); });
    r.add("pick_and_upload_files", [](AppState &, CommandArgs a) { return pick_and_upload_files(std::move(a)); });
    r.add("upload_local_file", [](AppState &, CommandArgs a) { return upload_local_file(std::move(a)); });
}
