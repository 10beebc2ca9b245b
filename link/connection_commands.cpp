// The page commands of the connection itself: connect, disconnect, status.
#include "core/app_state.h"
#include "core/log.h"
#include "link/link_commands.h"
#include "link/ws_client.h"

QCoro::Task<CommandResult> connect_server(AppState &state, CommandArgs args) {
    ConnectParams p;
    p.url = args.text("url");
    p.mode = args.text("mode");
    p.auth_token = args.opt_text("authToken");
    p.api_key = args.opt_text("apiKey");
    p.model = args.opt_text("model");
    p.copaw_url = args.opt_text("copawUrl");
    p.copaw_token = args.opt_text("copawToken");
    p.agent_url = args.opt_text("agentUrl");
    p.agent_token = args.opt_text("agentToken");
    p.agent_protocol = args.opt_text("agentProtocol");
    Channel on_event = args.channel("onEvent");

    log_line(std::string(CMD_TAG) + "connect_server called (mode: " + p.mode + ")");
    auto link = state.link_client;
    auto guard = co_await link->mutex.lock();
    Result<ConnectResult> outcome = co_await link->value.connect(std::move(p), std::move(on_event));
    if (outcome) {
        log_line(std::string(CMD_TAG) + "connect_server result: Ok(" + outcome->debug() + ")");
        co_return CommandResult::success_record(outcome->to_json());
    }
    log_line(std::string(CMD_TAG) + "connect_server result: Err(" + debug_quote(outcome.error()) + ")");
    co_return CommandResult::failure(outcome.error());
}

QCoro::Task<CommandResult> disconnect_server(AppState &state, CommandArgs) {
    log_line(std::string(CMD_TAG) + "disconnect_server called");
    auto link = state.link_client;
    // A connect holds the lock for its whole attempt: it is asked to end
    // first, so the disconnect does not wait it out.
    link->value.cancel_connect();
    auto guard = co_await link->mutex.lock();
    log_line(std::string(CMD_TAG) + "disconnect_server: was_connected=" +
             (link->value.connected() ? "true" : "false"));
    co_await link->value.disconnect();
    co_return CommandResult::success();
}

QCoro::Task<CommandResult> get_connection_status(AppState &state, CommandArgs) {
    auto link = state.link_client;
    auto guard = co_await link->mutex.lock();
    co_return CommandResult::success(link->value.connected());
}
