#pragma once
// The server link client: one WebSocket connection at a time, its handshake,
// its read loop, the device registration, and the writer half the page's
// chat, vault and skill commands send through.
#include "core/channel.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"
#include "link/frame.h"
#include "actions/skill_executor.h"
#include "link/ws_writer.h"

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FrameReader;
struct PendingConnect;

// Runs one server action (the executor's entry point by default) with the
// app's action context, carrying the share of the actions' byte budget the
// link keeps for this action's answer.
using ActionRunner =
    std::function<QCoro::Task<Result<json>>(std::string function, json arguments, ActionContext context)>;
// A runner that needs no context (the tests' stand-in actions).
using PlainActionRunner = std::function<QCoro::Task<Result<json>>(std::string function, json arguments)>;

// What the read loop and the tasks it starts share with the client.
struct LinkContext {
    ActionRunner run_action;
    LinkLimits limits;      // fixed when the client is made
    ActionContext actions;  // the bridge the link registers and syncs
};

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

// The read loop's handle: abort() stops it at its next waiting point without
// any `disconnected` event; `ended` tells that it finished by itself.
struct ReadLoopHandle {
    std::shared_ptr<FrameReader> reader;
    bool aborted = false;
    bool ended = false;
    void abort();
};

class WsClient {
public:
    // `actions` is shared with the app state: the client publishes the
    // server's address there and reads the MCP bridge from it. `limits` are
    // the link's part of the app's Limits.
    explicit WsClient(ActionContext actions = {}, LinkLimits limits = {});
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

    void set_action_runner(ActionRunner runner) { context_.run_action = std::move(runner); }
    void set_action_runner(PlainActionRunner runner) {
        context_.run_action = [runner = std::move(runner)](std::string function, json arguments, ActionContext) {
            return runner(std::move(function), std::move(arguments));
        };
    }
    const LinkContext &context() const { return context_; }

    // The read loop of one connection (runs as its own task).
    static QCoro::Task<> read_loop(std::shared_ptr<ReadLoopHandle> handle, Channel events,
                                   std::shared_ptr<WsWriter> writer,
                                   std::shared_ptr<PendingConnect> pending, LinkContext context);
    // One `desktop.command`: runs the action and answers `desktop.result`;
    // `held` holds the arguments already and is the action's share of the
    // actions' budget until the answer is written.
    static QCoro::Task<> handle_desktop_command(std::string command_id, std::string action, json arguments,
                                                std::shared_ptr<WsWriter> writer, LinkContext context,
                                                std::shared_ptr<BudgetShare> held);
    // Sends `desktop.register` with the built-in manifests and one manifest
    // per MCP server of `tools` (waits for the writer lock).
    static QCoro::Task<Result<void>> send_desktop_register_with_mcp(
        std::shared_ptr<WsWriter> writer, json tools);
    // One `mcp.local.sync` (syncs run one at a time, in arrival order).
    static QCoro::Task<> handle_mcp_local_sync(json payload, std::shared_ptr<WsWriter> writer,
                                               LinkContext context);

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
