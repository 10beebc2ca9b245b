#pragma once
// Folder trees: recursive copy (symbolic links never followed) and
// recursive removal (symbolic links removed, never followed).
#include "core/result.h"

#include <QString>

#include <optional>
#include <string>

// Copies the folder `source` into `target` (created with missing parents).
// Entries are taken in the order the system lists them; folders are copied
// by the same procedure, regular files with their contents and permission
// bits (read, write, execute; never set-id bits), replacing a file already
// there. A symbolic link is never followed: one that points inside `source`
// is copied as a relative link to the same entry, any other is skipped with
// a log line, as is anything that is neither a folder, a regular file nor a
// link (FIFOs, sockets, devices). The first error ends the copy and is
// returned; what was copied stays. A `target` inside `source` is an error.
Result<void> copy_dir_recursive(const QString &source, const QString &target);

// Removes whatever is at `path` with everything inside. Symbolic links are
// removed themselves, not followed.
Result<void> remove_tree(const QString &path);

// The canonical form of an existing path (links resolved); empty when it
// does not exist.
QString canonical_path(const QString &path);
