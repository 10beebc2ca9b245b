#pragma once
// OpenClaw installation and upgrade: prerequisites, npm install with
// progress steps, fresh configuration, npm update, installed check.
#include "core/channel.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"
#include "processes/tool_run.h"
#include "runtimes/openclaw_config.h"

#include <QString>

#include <QCoroTask>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The prerequisites record: Node, npm, git and the app's OpenClaw, each
// found or not, with versions.
// Tool runs take `limits` (the app's ToolLimits) here and below.
QCoro::Task<ojson> probe_openclaw_prerequisites(ToolLimits limits);

// What an install is asked for.
struct OpenclawInstallRequest {
    OpenclawModelChoice choice;
    uint16_t port = 0;
    std::optional<std::string> registry;  // npm's registry, when not the default
    Channel progress;                     // the steps, as they start
    std::optional<std::string> user_id;   // the user's folder (the shared one when none)
};
// The install record (success, token, config_dir, error); a step that
// cannot go on at all fails.
QCoro::Task<Result<ojson>> run_openclaw_install(OpenclawInstallRequest request, ToolLimits limits);
// The release now installed in the app's copy.
QCoro::Task<Result<std::string>> run_openclaw_upgrade(std::optional<std::string> registry, ToolLimits limits);
// Whether the user's OpenClaw folder holds a configuration file.
Result<bool> openclaw_config_exists(const std::string &user_id);

// The gateway release the install and the upgrade ask npm for: the newest
// published release that speaks the page's gateway protocol (3) and reads
// the configuration files written here. Later releases speak protocol 4 and
// want their credential store migrated; "openclaw" alone would pick them
// (or, on an older Node, the empty 0.0.1 placeholder).
inline constexpr const char *kOpenclawRelease = "2026.5.7";
// The oldest Node that release runs on (its package's `engines.node`).
inline constexpr std::array<uint32_t, 3> kOpenclawNodeMinimum{22, 14, 0};

// major.minor.patch of a `node --version` answer ("v20.11.1"); nothing when
// it is not one.
std::optional<std::array<uint32_t, 3>> node_version_numbers(const std::string &trimmed_output);

// The refusal when the computer's Node cannot run the release: "OpenClaw
// 2026.5.7 needs Node 22.14 or later; this computer has v20.20.2" (or "has
// no Node" when there is none). Nothing when `node_version` fits.
std::optional<std::string> node_too_old_text(const std::string &node_version);

// The app's own copy of OpenClaw (an npm prefix under the data folder) and
// the environment its runs get: PATH with the copy's bin folder first, so
// whatever it runs by name is its own, never a global `openclaw`; and every
// OpenClaw place the app's environment may name (OPENCLAW_HOME,
// OPENCLAW_PROFILE and the OPENCLAW_..._DIR and ..._PATH variables) blank,
// so no run of the copy is pointed at the user's own OpenClaw.
// `install_home` is where npm's runs of the release's install scripts keep
// their OpenClaw home, state and temporary files (see openclaw_npm_env).
struct OpenclawCopy {
    QString prefix;
    QString install_home;
    std::string program;
    ToolEnv env;
};
// Fails with "Cannot find home directory".
Result<OpenclawCopy> app_openclaw_copy();

// The environment of npm installing or updating the copy: the copy's, with
// the OpenClaw home, state folder and configuration file, the temporary
// folder and Node's compile cache of the release's install scripts all in
// `install_home`, and systemd's STATE_DIRECTORY blank. The scripts fall back
// to ~/.openclaw (migrating its plugin index, pruning folders of it) and
// clear compile caches in the temporary folder; so they only ever touch
// the app's own folder.
ToolEnv openclaw_npm_env(const OpenclawCopy &copy);

// What a global `openclaw` found along `search_path` (other than the app's
// own copy under `prefix`) is, in words: "OpenClaw 2026.8.2 is installed on
// this computer; the app uses its own 2026.5.7". Its version comes from its
// package file, never from running it. Nothing when there is none.
std::optional<std::string> other_openclaw_text(const std::string &search_path, const QString &prefix);

// True when an `openclaw --version` answer names kOpenclawRelease.
bool names_openclaw_release(const std::string &version_output);
