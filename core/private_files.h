#pragma once
// The files the app keeps for itself (secrets, the earlier-run records, the
// single-instance and web-profile folders, mcp-config.json, the runtimes'
// configuration), made and read one way:
//
// - a private folder is a folder of this user's own, never a link, mode
//   0700; what cannot be made so is said, never ignored;
// - a private file is written whole under a new name (0600, synced) and
//   renamed into place: a reader sees the old file or the new one, and a
//   link at the path is replaced (set aside), never written through;
// - a private file is read without following a link and without blocking
//   (a FIFO or device answers at once), only as a regular file of this
//   user and only up to its byte bound. Anything else at its path is set
//   aside under a new name with a log line, never waited on or overwritten.
//
// A configuration file the user may keep as a link (mcp-config.json, a
// runtime's configuration) is followed instead (`Links::follow`), but
// still read and written only as a regular file of this user, without
// blocking; the user's link stays in place.
//
// A bound refuses: a write whose bytes pass it fails and the file stays as
// it was.
//
// Failures say why in a few words (the system's error text, "it would be
// larger than N bytes; ..."); the caller says what it was doing.
//
// All of it blocks (file system calls): call it off the runtime thread.
#include "core/result.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace private_files {

enum class Links { refuse, follow };

// How a file is named in log lines and errors.
struct Role {
    std::string tag;   // the log tag, e.g. "[Secrets]"
    std::string what;  // e.g. "secret file"
};

// Makes `path` (and any missing parent, 0700) a private folder. Fails,
// with the reason, when `path` is a link or not a folder of this user, or
// when it cannot be made 0700. Folders above `path` may be links.
Result<void> make_folder(const QString &path);

// The bytes of the file at `path`; none when nothing is there, or when what
// is there could not be used (set aside, logged). A failure only when the
// file system refuses (no permission, an I/O error): never "nothing there".
Result<std::optional<std::string>> read_file(const QString &path, std::size_t max_bytes, const Role &role,
                                             Links links = Links::refuse);

// Puts `bytes` at `path` (0600, synced, renamed into place). The folder must
// exist. Fails without touching the file when `bytes` is larger than
// `max_bytes`. With Links::refuse, anything but a regular file at the path
// is set aside first; with Links::follow a link is followed and its target
// replaced (it must be a regular file of this user; the link stays).
Result<void> write_file(const QString &path, std::string_view bytes, std::size_t max_bytes, const Role &role,
                        Links links = Links::refuse);

// Removes the file at `path` (a link itself, never its target); nothing
// there is fine.
Result<void> remove_file(const QString &path);

// Gives `from` the name `to` (both relative to `dir_fd`, or AT_FDCWD) in
// one step unless `to` exists: 0, or the errno (EEXIST when the name is
// taken).
int rename_without_replacing(int dir_fd, const std::string &from, const std::string &to);

// Moves what stands at `path` aside under `<path>.unreadable-<time>` (never
// over anything) and logs `why`. Used when what is there cannot be used.
Result<void> set_aside(const QString &path, const std::string &why, const Role &role);

}  // namespace private_files
