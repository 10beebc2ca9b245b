#pragma once
// The file form of the secret store: a JSON object name -> value, kept as a
// private file (core/private_files.h: 0600, synced, renamed into place, in a
// 0700 folder). A name may also map to null: deleted here while the system
// store still held a value. Readers and writers take turns across processes
// (an flock on `<file>.lock`). Anything but this user's regular JSON object
// at its path (a link, a FIFO or device, a folder, a file past MAX_BYTES)
// is moved aside (logged), never followed, overwritten or waited on. A
// change whose result would pass MAX_BYTES is refused and the file left as
// it was.
#include "core/limits.h"
#include "core/result.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace secret_file {
// Far above what real secrets take (a few kilobytes).
inline constexpr std::size_t MAX_BYTES = std::size_t(4) << 20;
// How long a call waits for another process to let go of the file, unless
// told otherwise (the store hands on its `SecretLimits::file_lock`).
inline constexpr std::chrono::milliseconds LOCK_WAIT = SecretLimits{}.file_lock;

// What the file says of a name: nothing (not there), or its newest value
// (none: deleted).
struct Entry {
    std::optional<std::string> value;
};
Result<std::optional<Entry>> entry(const QString &path, const std::string &name,
                                   std::chrono::milliseconds lock_wait = LOCK_WAIT);
// Every entry of the file.
Result<std::map<std::string, Entry>> entries(const QString &path, std::chrono::milliseconds lock_wait = LOCK_WAIT);
// The secret, or none when none is kept.
Result<std::optional<std::string>> read(const QString &path, const std::string &name,
                                        std::chrono::milliseconds lock_wait = LOCK_WAIT);
// Keeps `value`; none takes the name out of the file.
Result<void> write(const QString &path, const std::string &name, const std::optional<std::string> &value,
                   std::chrono::milliseconds lock_wait = LOCK_WAIT);
// Keeps an entry for `name` that says "deleted".
Result<void> mark_deleted(const QString &path, const std::string &name,
                          std::chrono::milliseconds lock_wait = LOCK_WAIT);
// Takes the name out of the file when the file still says `expected` of it.
Result<void> drop_if(const QString &path, const std::string &name, const Entry &expected,
                     std::chrono::milliseconds lock_wait = LOCK_WAIT);
}  // namespace secret_file
