#pragma once
// The local OpenClaw gateway as the managed child "local-openclaw": start
// with a readiness wait, stop with the port clean-up, status.
#include "core/json.h"
#include "core/result.h"
#include "processes/port_owners.h"
#include "runtimes/child_status.h"
#include "runtimes/readiness.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

struct AppState;

inline constexpr const char *kOpenclawChildName = "local-openclaw";
// The gateway's program; a listener on the port whose command line names it
// is an OpenClaw gateway of this user.
inline constexpr const char *kOpenclawProgram = "openclaw";

// The app's gateway among the listeners of a port: the child the app
// started, or a gateway an earlier run started, which carries a
// configuration of the app's OpenClaw folder (openclaw.json there or in one
// user folder) in its environment. The user's own OpenClaw is not the app's:
// it is never stopped, adopted or reported as running.
RuntimeKind app_gateway_kind();

// Starts the app's gateway for the user (the default port when none) and
// waits for it as `policy` says; fails with the text the page shows.
QCoro::Task<Result<RuntimeStart>> start_openclaw_gateway(AppState &state, std::optional<uint16_t> port,
                                                         std::optional<std::string> user_id, ReadinessPolicy policy);

// Kills the managed gateway, then every process listening on `cleanup_port`
// that is the app's gateway (the command passes the default gateway port);
// the user's own OpenClaw there is left running, with a log line.
QCoro::Task<> stop_openclaw_gateway(AppState &state, uint16_t cleanup_port);

// The status record: child_status_record's fields, then "version" (the app's
// copy's, empty when it does not answer), "foreign_listener" (why the app's
// gateway is not taken for running: the listener's text) and
// "users_own_listener" (that listener is the user's own OpenClaw).
QCoro::Task<ojson> openclaw_gateway_status(AppState &state, std::optional<uint16_t> port);

// Approves the page's own device (`device_id`, with its `public_key`) on the
// gateway the app runs on `port`, through the app's copy of the gateway's CLI
// with the user's configuration. Only a waiting request of exactly that
// device is approved; a device already paired is left as it is.
QCoro::Task<Result<void>> approve_openclaw_device(AppState &state, std::optional<uint16_t> port,
                                                  std::optional<std::string> user_id, std::string device_id,
                                                  std::string public_key);
