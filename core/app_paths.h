#pragma once
// Where the app keeps its files: the user's home folder, found one way, the
// app's own data folder, and every path under the runtimes' data folder
// ~/.kestrum (owner-only).
//
//     ~/.kestrum                        kestrum_dir
//     ~/.kestrum/openclaw               openclaw_root (the app's OpenClaw)
//     ~/.kestrum/copaw                  copaw_dir (CoPaw and its environment)
//     ~/.kestrum/mcp-config.json        mcp_config_path
//     ~/.kestrum/mcp-bridge-run.json    mcp_bridge_record_path
//
// The page's storage (webview/), the single-instance lock and the secrets
// file live in the app's data folder, app_data_dir().
#include <QString>

#include <optional>
#include <string>

// The user's home folder: $HOME when set and not empty, else the account
// database's entry; nothing when neither gives one.
std::optional<QString> home_dir();

// The app's own data folder: kestrum-desktop in the data location Qt names
// (QStandardPaths::GenericDataLocation, ~/.local/share unless XDG_DATA_HOME
// says otherwise); HOME/.local/share/kestrum-desktop when Qt names none.
// When that folder is a link to a folder of this user's own, the folder it
// leads to; any other link is answered as it stands (and so refused as a
// private folder). Made private (core/private_files.h) by whoever writes
// into it.
QString app_data_dir();

// HOME/.kestrum
QString kestrum_dir(const QString &home);
// HOME/.kestrum/openclaw
QString openclaw_root(const QString &home);
// HOME/.kestrum/copaw
QString copaw_dir(const QString &home);

// ~/.kestrum/mcp-config.json (relative to the working folder when there is
// no home folder; writing it needs one, see mcp_sync).
std::string mcp_config_path();
// ~/.kestrum/mcp-bridge-run.json: which process the bridge this run started
// is, so that the next run can end it (the bridge outlives Quit).
std::string mcp_bridge_record_path();
