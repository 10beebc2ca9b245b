#pragma once
// Who listens on a local TCP port, and the clean-up of a runtime's port.
// Only processes with a listening socket on the port count: clients that
// are merely connected to it (the page's own connection, this app) are
// never touched, nor is this app's own process or any pid <= 1.
//
// A runtime's port is cleaned up and reported only when the listener is
// that runtime: its command line names the runtime's program and it runs as
// this user, or it was started by this app (this process is among its
// ancestors). Any other program on the port is left alone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Who listens on `port`: the process ids found (ascending, without this
// process and pids <= 1), and whether a listener was seen whose process
// this user may not look into (another user's: its /proc/PID/fd is closed,
// lsof does not list it). Blocking (reads /proc on Linux, runs lsof on macOS).
struct PortListeners {
    std::vector<uint32_t> pids;
    bool unknown_owner = false;
};
PortListeners port_listeners(uint16_t port);

// port_listeners(port).pids.
std::vector<uint32_t> port_listener_pids(uint16_t port);

// True when one of the first words of `argv` (the program and the script it
// runs) has a path component that is `program`, or `program` followed by
// "-" or "." (openclaw-gateway, copaw.exe).
bool command_line_names(const std::vector<std::string> &argv, const std::string &program);

// `pid` runs as this user and its command line names `program`
// (command_line_names). Blocking.
bool users_program(uint32_t pid, const std::string &program);

// Sends the termination signal to every listener of `port` that is the
// runtime `program`; others are left alone. Failures are ignored. Blocking.
void kill_runtime_port_listeners(uint16_t port, const std::string &program);

// The first listener of `port` that is the runtime `program`. Blocking.
std::optional<uint32_t> runtime_port_listener(uint16_t port, const std::string &program);

// A listener of `port` that is not the runtime `program`: the first such
// pid, or no pid when the listener's owner cannot be read (which counts as
// somebody else). Nothing when the port is free or held by the runtime.
// Blocking.
struct ForeignListener {
    std::optional<uint32_t> pid;
};
std::optional<ForeignListener> foreign_port_listener(uint16_t port, const std::string &program);

// True when `port` has listeners and every one is `child_pid`, one of its
// descendants, or the runtime `program` run by this user (a gateway left by
// an earlier run of the app); false when any listener is somebody else or
// cannot be read. Blocking.
bool port_held_by_runtime(uint16_t port, uint32_t child_pid, const std::string &program);

// True when `port` has listeners and every one is `child_pid` or one of its
// descendants. Blocking.
bool port_held_by_child(uint16_t port, uint32_t child_pid);

// "Port P is in use by another program (pid N)", without the pid when it is
// not known.
std::string port_in_use_text(uint16_t port, std::optional<uint32_t> pid);
