#pragma once
#include "core/result.h"

#include <QByteArray>

#include <string>

// Writes `bytes` to `path`, creating or replacing the file as a whole (the
// old file stays intact when writing fails); fails with the system's error
// text. Blocking: call through run_blocking().
Result<void> save_bytes_to_file(const std::string &path, const QByteArray &bytes);
