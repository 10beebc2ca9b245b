#include "app/app_config.h"

#include "build_info.h"

#include <QRegularExpression>
#include <QThread>

#include <exception>
#include <stdexcept>

#ifndef KESTRUM_UPDATE_ENDPOINT
#define KESTRUM_UPDATE_ENDPOINT \
    "https://orlix.example.com/api/version/desktop?target={{target}}&arch={{arch}}&current_version={{current_version}}"
#endif
#ifndef KESTRUM_UPDATE_PUBKEY
// Supplied with release builds (a minisign public-key file, base64).
#define KESTRUM_UPDATE_PUBKEY ""
#endif
#ifndef KESTRUM_BUNDLE_IDENTIFIER
#define KESTRUM_BUNDLE_IDENTIFIER "com.orlix.desktop"
#endif

namespace {

std::vector<std::string> make_grants() {
    struct Row {
        const char *plugin;
        std::vector<const char *> commands;
    };
    const std::vector<Row> rows = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                 "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                  "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                  "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                    "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                    "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                    "scale_factor", "theme", "title"}},
        {"process", {"exit", "restart"}},
        {"shell", {"open"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
    };
    std::vector<std::string> out;
    for (const auto &row : rows)
        for (const char *cmd : row.commands)
            out.push_back(std::string("plugin:") + row.plugin + "|" + cmd);
    return out;
}

}  // namespace

const std::vector<std::string> &default_plugin_grants() {
    static const std::vector<std::string> grants = make_grants();
    return grants;
}

bool AppConfig::allows_plugin_command(std::string_view name) const {
    for (const auto &g : plugin_grants)
        if (g == name) return true;
    return false;
}

bool is_semantic_version(const QString &v) {
    // MAJOR.MINOR.PATCH with optional pre-release and build parts.
    static const QRegularExpression re(QStringLiteral(
        "^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)"
        "(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
        "(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$"));
    return re.match(v).hasMatch();
}

AppConfig build_app_config_from(const QString &version, const QString &update_endpoint,
                                const QString &update_public_key) {
    if (!is_semantic_version(version))
        throw std::runtime_error("version `" + version.toStdString() + "` is not a semantic version");
    AppConfig c;
    c.product_name = QStringLiteral(KESTRUM_PRODUCT_NAME);
    c.version = version;
    c.identifier = QStringLiteral(KESTRUM_BUNDLE_IDENTIFIER);
    c.package_name = QStringLiteral(KESTRUM_PACKAGE_NAME);
    c.description = QStringLiteral("ORLIX Desktop");
    c.main_window = WindowConfig{QStringLiteral("main"), QStringLiteral(KESTRUM_PRODUCT_NAME),
                                 QStringLiteral("index.html"), 1200, 800, true};
    c.updater = UpdaterConfig{update_endpoint, update_public_key};
    c.open_scope = QStringLiteral("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
    c.plugin_grants = default_plugin_grants();
    return c;
}

AppConfig build_app_config() {
    return build_app_config_from(QStringLiteral(KESTRUM_VERSION), QStringLiteral(KESTRUM_UPDATE_ENDPOINT),
                                 QStringLiteral(KESTRUM_UPDATE_PUBKEY));
}

Result<AppConfig> build_config_on_own_thread(const std::function<AppConfig()> &build) {
    const Failure no_thread{"unable to create thread with 8MiB stack"};
    std::optional<Result<AppConfig>> out;
    QThread *thread = QThread::create([&out, &build]() {
        const std::string failed = "error: the generated context failed during its creation: ";
        try {
            out.emplace(build());
        } catch (const std::exception &e) {
            out.emplace(Failure{failed + e.what()});
        } catch (...) {
            out.emplace(Failure{failed + "unknown error"});
        }
    });
    if (!thread) return no_thread;
    thread->setStackSize(kConfigThreadStackSize);
    thread->start();
    thread->wait();
    delete thread;
    // A thread that never ran its function could not be created.
    if (!out) return no_thread;
    return std::move(*out);
}
