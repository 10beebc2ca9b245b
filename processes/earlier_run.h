#pragma once
// Children an earlier run of the app left running (they outlive Quit): what
// a run records about one so that a later run can tell it is still that
// process, and the ending of it. A pid alone is not enough: after the child
// has ended the number may belong to anyone.
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// A process as the system knows it: its pid, when it started (clock ticks
// after boot, field 22 of /proc/PID/stat) and the boot it belongs to.
struct ProcessIdentity {
    uint32_t pid = 0;
    uint64_t start_ticks = 0;
    std::string boot_id;
};

// The identity of the running process `pid`; nothing when it is gone, has
// ended (a zombie) or cannot be read.
std::optional<ProcessIdentity> process_identity(uint32_t pid);

// Writes the record of `child` (the program it runs, for the check when it
// is read back) to `path`, owner-only and whole. Blocking.
Result<void> write_child_record(const std::string &path, const ProcessIdentity &child, const std::string &program);

// Ends the process recorded at `path` when it is still the recorded one
// (same pid, start and boot), runs as this user and its command line names
// the recorded program; anything else is left alone. Asks it to end first
// (SIGTERM) and kills it (SIGKILL) when it has not ended after `grace`;
// waits at most `grace` more. The record is removed. Answers the pid ended,
// if any. Blocking.
std::optional<uint32_t> end_recorded_child(const std::string &path,
                                           std::chrono::milliseconds grace);

// Removes the record at `path` (its child was ended by this run).
void forget_child_record(const std::string &path);
