// The read loop of one link connection and the server actions it starts.
#include "core/log.h"
#include "link/debug_text.h"
#include "link/desktop_result_payload.h"
#include "link/frame.h"
#include "link/frame_reader.h"
#include "link/pending_connect.h"
#include "link/ws_client.h"

#include <array>
#include <string_view>

namespace {

// Server messages handed to the page unread.
constexpr std::array<std::string_view, 11> kForwarded = {
    "chat.chunk",          "chat.done",           "skill.start",
    "skill.result",        "push.message",        "vault.password.request",
    "vault.unlocked",      "vault.locked",        "skill.list.response",
    "skill.library.response", "skill.config.response",
};

bool is_forwarded(const std::string &type) {
    for (auto t : kForwarded)
        if (t == type) return true;
    return false;
}

std::string text_member(const json &payload, const char *key) {
    if (payload.is_object())
        if (auto it = payload.find(key); it != payload.end() && it->is_string()) return it->get<std::string>();
    return {};
}

json disconnected_event(std::string reason) {
    return link_frame::event("disconnected", json{{"reason", std::move(reason)}});
}

}  // namespace

QCoro::Task<> WsClient::read_loop(std::shared_ptr<ReadLoopHandle> handle, Channel events,
                                  std::shared_ptr<WsWriter> writer, std::shared_ptr<PendingConnect> pending,
                                  LinkContext context) {
    log_line("[WsClient] Read loop started");
    auto reader = handle->reader;
    auto emit_event = [&handle, &events](const json &e) {
        if (!handle->aborted && events) events->send(e);
    };
    // The end of the link is told to the page only when the loop was not
    // stopped by a disconnect.
    auto end_with = [&handle, &emit_event](std::string reason) {
        handle->ended = true;
        emit_event(disconnected_event(std::move(reason)));
    };

    for (;;) {
        ReadItem item = co_await reader->next();
        if (handle->aborted || item.kind == ReadItem::Aborted) co_return;

        if (item.kind == ReadItem::StreamEnded) {
            log_line("[WsClient] Stream ended");
            end_with("stream_ended");
            break;
        }
        if (item.kind == ReadItem::ReadError) {
            log_line("[WsClient] Read error: " + debug_quote(item.text.toStdString()));
            end_with("error: " + item.text.toStdString());
            break;
        }
        if (item.kind == ReadItem::CloseFrame) {
            log_line("[WsClient] Close frame: Some(CloseFrame { code: " + std::to_string(item.close_code) +
                     ", reason: " + debug_quote(item.close_reason.toStdString()) + " })");
            end_with("server_close");
            break;
        }
        if (item.kind != ReadItem::Text) continue;

        auto frame = link_frame::parse(item.text.toStdString());
        if (!frame) continue;
        const std::string &type = frame->type;

        if (type == "ping") {
            // Waits its turn for the writer: no pong is ever dropped.
            const std::string pong = link_frame::build("pong", std::nullopt);
            auto guard = co_await writer->mutex.lock();
            if (handle->aborted) co_return;
            co_await writer->send_text(pong);
        } else if (type == "error") {
            std::string message = "Unknown error";
            if (frame->payload.is_object())
                if (auto m = frame->payload.find("message"); m != frame->payload.end() && m->is_string())
                    message = m->get<std::string>();
            log_line("[WsClient] Server error: " + message);
            auto guard = co_await pending->mutex.lock();
            if (handle->aborted) co_return;
            if (auto sender = std::exchange(pending->sender, nullptr))
                sender->send(ConnectAnswer{false, nullptr, message});
            else
                emit_event(link_frame::event("error", std::move(frame->payload)));
        } else if (type == "connected") {
            log_line("[WsClient] Server confirmed connection");
            auto guard = co_await pending->mutex.lock();
            if (handle->aborted) co_return;
            if (auto sender = std::exchange(pending->sender, nullptr))
                sender->send(ConnectAnswer{true, frame->payload, {}});
        } else if (is_forwarded(type)) {
            emit_event(link_frame::event(type, std::move(frame->payload)));
        } else if (type == "mcp.local.sync") {
            handle_mcp_local_sync(frame->payload, writer, context);
        } else if (type == "desktop.command") {
            const std::string command_id = text_member(frame->payload, "commandId");
            const std::string action = text_member(frame->payload, "command");
            json arguments = nullptr;
            if (frame->payload.is_object())
                if (auto a = frame->payload.find("args"); a != frame->payload.end()) arguments = *a;
            log_line("[WsClient] desktop.command: " + action + " (id=" + command_id + ")");
            handle_desktop_command(command_id, action, std::move(arguments), writer, context);
        }
    }

    // A connect still waiting learns at once that the connection is gone.
    auto guard = co_await pending->mutex.lock();
    if (auto sender = std::exchange(pending->sender, nullptr)) sender->drop();
}

QCoro::Task<> WsClient::handle_desktop_command(std::string command_id, std::string action, json arguments,
                                               std::shared_ptr<WsWriter> writer, LinkContext context) {
    Result<json> outcome = json();
    try {
        outcome = co_await context.run_action(std::move(action), std::move(arguments));
    } catch (const std::exception &e) {
        outcome = Failure{e.what()};
    }
    const json payload = skill_executor::desktop_result_payload(command_id, std::move(outcome));
    const std::string text = link_frame::build("desktop.result", payload);
    // Waits its turn for the writer: every command is answered exactly once
    // (a closed connection makes the send fail, which is ignored).
    auto guard = co_await writer->mutex.lock();
    co_await writer->send_text(text);
}
