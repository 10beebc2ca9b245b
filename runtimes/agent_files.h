#pragma once
// File-system helpers shared by the OpenClaw and CoPaw commands:
// single-component checks for names that come from outside,
// owner-only folders, atomic (secret) file writes and the pretty JSON form
// of the runtime configuration files.
#include "core/app_paths.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/result.h"

#include <QString>

#include <optional>
#include <string>

// True when `s` can be used as exactly one path component: not empty, not
// "." or "..", and without "/", "\" or NUL.
bool is_single_path_component(const std::string &s);

// Creates `path` and all missing parents. Folders created here get mode
// 0700. Fails with the system's error text.
Result<void> make_dirs(const QString &path);

// Creates `path` like make_dirs and then makes it a private folder
// (core/private_files.h: not a link, this user's, 0700) even when it
// already existed.
Result<void> make_private_dirs(const QString &path);

// Writes `bytes` to `path` as a private file (core/private_files.h: 0600,
// synced, renamed into place; at most 16 MiB, refused past that). A link
// at `path` is followed to the user's own regular file and stays. With
// `secret` the folder is made private too. The folder must exist.
Result<void> write_file_atomic(const QString &path, const std::string &bytes, bool secret);

// The bytes of a file the app wrote for a runtime (at most 16 MiB), read
// like a private file but following a link to the user's own regular file;
// none when nothing is there or what is there was set aside (a FIFO, a
// folder, a file past the bound). Never blocks on what stands at `path`.
Result<std::optional<std::string>> read_agent_file(const QString &path);

// Pretty JSON of the configuration files: keys sorted, two-space indent,
// no newline at the end; invalid UTF-8 in texts becomes U+FFFD.
std::string pretty_json(const json &value);

// A path as UTF-8 text (bytes that are not UTF-8 replaced by U+FFFD).
std::string path_text(const QString &path);

// The debug form of a path: in double quotes, with " and \ escaped.
std::string quoted_path(const QString &path);

// True when something exists at `path` (symbolic links followed).
bool path_exists(const QString &path);
