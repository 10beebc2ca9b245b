#pragma once
// The application's build-time configuration: identity, the main window,
// the update feed, the page's grants for the shell's plugin commands and the
// open scope. It is materialised once at start-up and never changes.
#include "core/result.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WindowConfig {
    QString label;   // "main"
    QString title;   // "ORLIX Desktop"
    QString url;     // the embedded page's address, relative to the app origin
    int width = 0;   // inner size, logical pixels
    int height = 0;
    bool centred = true;
};

struct UpdaterConfig {
    // One endpoint; {{target}}, {{arch}} and {{current_version}} are filled
    // in before each request.
    QString endpoint;
    QString public_key;  // base64 of a minisign public-key file
};

struct AppConfig {
    QString product_name;
    QString version;  // semantic version
    QString identifier;
    QString package_name;
    QString description;
    WindowConfig main_window;
    UpdaterConfig updater;
    QString open_scope;  // regular expression of addresses the shell may open
    // "plugin:" + plugin + "|" + command, for the main window's page only.
    std::vector<std::string> plugin_grants;

    bool allows_plugin_command(std::string_view name) const;
};

// Builds the configuration; throws std::runtime_error when a value cannot be
// read (for example a version that is not a semantic version).
AppConfig build_app_config();

// The same, from explicit identity values (used by build_app_config and tests).
AppConfig build_app_config_from(const QString &version, const QString &update_endpoint,
                                const QString &update_public_key);

bool is_semantic_version(const QString &v);

// The grants compiled into the app (95 plugin commands).
const std::vector<std::string> &default_plugin_grants();

// Runs `build` on a thread of its own with an 8 MiB stack and joins it.
// The configuration, or the line that tells why there is none:
// "unable to create thread with 8MiB stack" or
// "error: the generated context failed during its creation: WHY".
inline constexpr unsigned kConfigThreadStackSize = 8u * 1024u * 1024u;
Result<AppConfig> build_config_on_own_thread(const std::function<AppConfig()> &build);
