#include "desktop/file_dialogs.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<FileDialogs> g_dialogs;
}  // namespace

void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(dialogs);
}

std::shared_ptr<FileDialogs> file_dialogs() {
    std::lock_guard lock(g_mutex);
    return g_dialogs;
}
