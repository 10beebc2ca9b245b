#pragma once
// Who listens on a local TCP port, and the clean-up of a runtime's port.
// Only processes with a listening socket on the port count: clients that
// are merely connected to it (the page's own connection, this app) are
// never touched, nor is this app's own process or any pid <= 1.
//
// A runtime's port is cleaned up and reported only when the listener is
// that runtime of this app: it was started by this app (this process is
// among its ancestors), or its command line names the runtime's program, it
// runs as this user and, for a runtime the user may run on their own too
// (OpenClaw), it was started with the app's configuration (an earlier run's).
// Any other program on the port, and the user's own copy of the runtime, is
// left alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which listeners are a runtime of this app. `program` names the runtime's
// program (see command_line_names). When `config_variable` is set, a
// listener this app did not start counts only when its environment holds
// that variable with a value `apps_config` accepts (the app's configuration);
// one without is the user's own copy of the runtime, which texts call
// `title`.
struct RuntimeKind {
    std::string program;
    std::string title;
    std::string config_variable;
    std::function<bool(std::string_view value)> apps_config;

    RuntimeKind(std::string program_name) : program(std::move(program_name)) {}
    RuntimeKind(const char *program_name) : program(program_name) {}
    RuntimeKind(std::string program_name, std::string title_text, std::string variable,
                std::function<bool(std::string_view)> accepts)
        : program(std::move(program_name)), title(std::move(title_text)), config_variable(std::move(variable)),
          apps_config(std::move(accepts)) {}
};

// Whose a listener of a runtime's port is.
enum class ListenerOwner {
    app,         // the runtime of this app (its child, or an earlier run's)
    users_own,   // the runtime's program run by this user, not with the app's configuration
    other,       // any other program, or one whose owner cannot be read
};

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

// Whose the listener `pid` is, for the runtime `kind`. Blocking.
ListenerOwner listener_owner(uint32_t pid, const RuntimeKind &kind);

// Whether the environment of `pid` holds `variable` with a value `accepts`
// takes; false when it cannot be read (another user's process, or no /proc).
// Blocking.
bool started_with(uint32_t pid, const std::string &variable, const std::function<bool(std::string_view)> &accepts);

// Sends the termination signal to every listener of `port` that is the
// runtime `kind` of this app; others are left alone. Answers the listeners
// that are the user's own copy of the runtime, which were left alone.
// Failures to signal are ignored. Blocking.
std::vector<uint32_t> kill_runtime_port_listeners(uint16_t port, const RuntimeKind &kind);

// The first listener of `port` that is the runtime `kind` of this app. Blocking.
std::optional<uint32_t> runtime_port_listener(uint16_t port, const RuntimeKind &kind);

// A listener of `port` that is not the runtime `kind` of this app: the first
// such pid (the user's own copy of the runtime first, marked so), or no pid
// when the listener's owner cannot be read (which counts as somebody else).
// Nothing when the port is free or held by the app's runtime. Blocking.
struct ForeignListener {
    std::optional<uint32_t> pid;
    bool users_own = false;
};
std::optional<ForeignListener> foreign_port_listener(uint16_t port, const RuntimeKind &kind);

// True when `port` has listeners and every one is `child_pid`, one of its
// descendants, or the runtime `kind` of this app (a gateway left by an
// earlier run); false when any listener is somebody else, the user's own
// copy of the runtime, or cannot be read. Blocking.
bool port_held_by_runtime(uint16_t port, uint32_t child_pid, const RuntimeKind &kind);

// True when `port` has listeners and every one is `child_pid` or one of its
// descendants. Blocking.
bool port_held_by_child(uint16_t port, uint32_t child_pid);

// "Port P is in use by another program (pid N)", without the pid when it is
// not known.
std::string port_in_use_text(uint16_t port, std::optional<uint32_t> pid);

// "Port P is in use by another TITLE of this user (pid N), not the app's":
// the user's own copy of the runtime `title` holds the port.
std::string port_in_use_by_users_own_text(uint16_t port, uint32_t pid, const std::string &title);
