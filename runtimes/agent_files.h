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

// Creates `path` like make_dirs and then makes it owner-only (0700) even when
// it already existed.
Result<void> make_private_dirs(const QString &path);

// Writes `bytes` to `path` atomically (temporary file + rename). With
// `secret` the file gets mode 0600 and its folder is made owner-only.
// The folder must exist.
Result<void> write_file_atomic(const QString &path, const std::string &bytes, bool secret);

// Pretty JSON of the configuration files: keys sorted, two-space indent,
// no newline at the end; invalid UTF-8 in texts becomes U+FFFD.
std::string pretty_json(const json &value);

// A path as UTF-8 text (bytes that are not UTF-8 replaced by U+FFFD).
std::string path_text(const QString &path);

// The debug form of a path: in double quotes, with " and \ escaped.
std::string quoted_path(const QString &path);

// True when something exists at `path` (symbolic links followed).
bool path_exists(const QString &path);
