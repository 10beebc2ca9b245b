#pragma once
// Who listens on a local TCP port, and the clean-up of a runtime's port.
// Only processes with a listening socket on the port count: clients that
// are merely connected to it (the page's own connection, this app) are
// never touched, nor is this app's own process or any pid <= 1.
//
// A runtime's port is cleaned up and reported only when the listener is
// that runtime: its command line names the runtime's program, or it was
// started by this app (this process is among its ancestors). Any other
// program on the port is left alone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Process ids listening on `port`, ascending, without this process and
// without pids <= 1. Blocking (reads /proc on Linux, runs lsof on macOS).
std::vector<uint32_t> port_listener_pids(uint16_t port);

// True when one of the first words of `argv` (the program and the script it
// runs) has a path component that is `program`, or `program` followed by
// "-" or "." (openclaw-gateway, copaw.exe).
bool command_line_names(const std::vector<std::string> &argv, const std::string &program);

// Sends the termination signal to every listener of `port` that is the
// runtime `program`; others are left alone. Failures are ignored. Blocking.
void kill_runtime_port_listeners(uint16_t port, const std::string &program);

// The first listener of `port` that is the runtime `program`. Blocking.
std::optional<uint32_t> runtime_port_listener(uint16_t port, const std::string &program);

// The first listener of `port` that is not the runtime `program`. Blocking.
std::optional<uint32_t> foreign_port_listener(uint16_t port, const std::string &program);

// "Port P is in use by another program (pid N)"
std::string port_in_use_text(uint16_t port, uint32_t pid);
