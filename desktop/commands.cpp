// Registers the page commands whose bodies live in this folder.
#include "core/command_registry.h"
#include "desktop/desktop_commands.h"

void register_desktop_commands(CommandRegistry &r) {
    r.add("http_fetch", http_fetch);
    r.add("save_url_to_file", save_url_to_file);
    r.add("download_file", download_file);
    r.add("fetch_image_bytes", fetch_image_bytes);
    r.add("pick_and_upload_files", pick_and_upload_files);
    r.add("upload_local_file", upload_local_file);
    r.add("secret_read", secret_read);
    r.add("secret_write", secret_write);
    r.add("secret_delete", secret_delete);
}
