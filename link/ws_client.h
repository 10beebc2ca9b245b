#pragma once
// The server link client: one WebSocket connection at a time, its handshake,
// its read loop, the device registration, and the writer half the page's
// chat, vault and skill commands send through.
#include "core/channel.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"
#include "actions/skill_executor.h"
#include "link/frame.h"
#include "link/link_context.h"
#include "link/read_loop.h"
#include "link/ws_writer.h"

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ConnectParams {
    std::string url;
    std::string mode;
    std::optional<std::string> auth_token, api_key, model, copaw_url, copaw_token, agent_url,
        agent_token, agent_protocol;
};

struct ConnectResult {
    std::string session_id;
    std::string device_id;
    std::vector<std::string> skills;

    ojson to_json() const;  // {session_id, device_id, skills} in this order
    std::string debug() const;
};

class WsClient {
public:
    // `actions` is shared with the app state: the client publishes the
    // server's address there and reads the MCP bridge from it. `limits` are
    // the link's part of the app's Limits. `run_action` runs the server's
    // actions: the executor's table, or a test's stand-ins.
    explicit WsClient(ActionContext actions = {}, LinkLimits limits = {},
                      ActionRunner run_action = skill_executor::execute_local_command);
    ~WsClient();

    QCoro::Task<Result<ConnectResult>> connect(ConnectParams params, Channel on_event);
    QCoro::Task<> disconnect();

    // Ends a connect in progress at its next step (opening, or waiting for
    // the server's answer); it then fails with "Connection cancelled". Needs
    // no lock: a disconnect asks this before it waits for the connect's.
    void cancel_connect();

    // True from an accepted connect until a disconnect, or until the read
    // loop has ended by itself.
    bool connected() const;
    std::shared_ptr<WsWriter> writer() const { return writer_; }
    // The reading half of the current connection, if any.
    std::shared_ptr<FrameReader> reader() const { return read_loop_ ? read_loop_->reader : nullptr; }

    // Builds a frame of `type` and sends it through the writer, waiting for
    // the writer lock (the page's messages to the server, server_messages.h).
    // "Not connected" when there is no writer.
    QCoro::Task<Result<void>> send_frame(std::string type, json payload);

    // Registers the desktop: the bridge's tools (when a bridge runs) and the
    // built-in skills.
    QCoro::Task<Result<void>> send_desktop_register();

    const LinkContext &context() const { return context_; }

private:
    struct Attempt;
    QCoro::Task<Result<ConnectResult>> connect_once(ConnectParams params, Channel on_event,
                                                    std::shared_ptr<Attempt> attempt);

    std::shared_ptr<WsWriter> writer_;
    std::shared_ptr<Attempt> attempt_;  // the connect in progress, if any
    std::optional<std::string> session_id_;
    std::shared_ptr<ReadLoopHandle> read_loop_;
    bool connected_ = false;
    LinkContext context_;
};

// "wss://host/ws" -> "https://host" (the server's HTTP base for uploads).
std::string http_base_from_ws_url(const std::string &url);
