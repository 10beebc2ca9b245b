#pragma once
// Who listens on a local TCP port, and the clean-up of a runtime's port.
// Only processes with a listening socket on the port count: clients that
// are merely connected to it (the page's own connection, this app) are
// never touched, nor is this app's own process or any pid <= 1.
#include <cstdint>
#include <vector>

// Process ids listening on `port`, ascending, without this process and
// without pids <= 1. Blocking (reads /proc on Linux, runs lsof on macOS).
std::vector<uint32_t> port_listener_pids(uint16_t port);

// Sends the termination signal to every listener of `port`; failures are
// ignored. Blocking.
void kill_port_listeners(uint16_t port);
