// The read loop of one link connection and the server actions it starts.
#include "core/json_text.h"
#include "core/log.h"
#include "core/debug_text.h"
#include "link/desktop_result_payload.h"
#include "link/frame.h"
#include "link/frame_reader.h"
#include "link/mcp_sync.h"
#include "link/pending_connect.h"
#include "link/read_loop.h"

#include <new>
#include <string_view>
#include <utility>

namespace {

// Room the envelope around a desktop.result payload takes (id, timestamp,
// type and their keys), generously.
constexpr std::size_t kEnvelopeBytes = 256;

// Arguments of at least this many bytes wait for room in the actions'
// budget before the read loop goes on.
constexpr std::size_t kArgumentsWaitFrom = std::size_t(1) << 20;

std::string text_member(const json &payload, const char *key) {
    if (payload.is_object())
        if (auto it = payload.find(key); it != payload.end() && it->is_string()) return it->get<std::string>();
    return {};
}

json disconnected_event(std::string reason) {
    return link_frame::event("disconnected", json{{"reason", std::move(reason)}});
}

// Sends the pongs owed on `writer`, each in its turn; an aborted loop's
// pongs are not sent.
QCoro::Task<> pay_pongs(std::shared_ptr<WsWriter> writer, std::shared_ptr<ReadLoopHandle> handle) {
    auto guard = co_await writer->mutex.lock();
    while (writer->pongs_owed > 0) {
        if (handle->aborted) {
            writer->pongs_owed = 0;
            co_return;
        }
        if (!(co_await writer->send_text(link_frame::build("pong", std::nullopt)))) {
            writer->pongs_owed = 0;
            co_return;
        }
        --writer->pongs_owed;
    }
}

// What a frame's handler works with: the read loop's own state, alive as
// long as the loop.
struct FrameTurn {
    std::shared_ptr<ReadLoopHandle> handle;
    Channel events;
    std::shared_ptr<WsWriter> writer;
    std::shared_ptr<PendingConnect> pending;
    LinkContext context;

    // An event for the page, unless the loop was stopped by a disconnect.
    void tell_page(const json &e) const {
        if (!handle->aborted && events) events->send(e);
    }
};

// Whether the loop reads on after a frame, or ends at once (stopped while
// the handler waited).
enum class AfterFrame { ReadOn, Stop };

QCoro::Task<AfterFrame> on_ping(FrameTurn &turn, link_frame::Incoming &) {
    // Paid in the writer's turn by its own task: no pong is ever dropped,
    // and reading goes on meanwhile.
    if (turn.writer->pongs_owed++ == 0) pay_pongs(turn.writer, turn.handle);
    co_return AfterFrame::ReadOn;
}

QCoro::Task<AfterFrame> on_error(FrameTurn &turn, link_frame::Incoming &frame) {
    std::string message = "Unknown error";
    if (frame.payload.is_object())
        if (auto m = frame.payload.find("message"); m != frame.payload.end() && m->is_string())
            message = m->get<std::string>();
    log_line("[WsClient] Server error: " + message);
    auto guard = co_await turn.pending->mutex.lock();
    if (turn.handle->aborted) co_return AfterFrame::Stop;
    if (auto sender = std::exchange(turn.pending->sender, nullptr))
        sender->send(Failure{message});
    else
        turn.tell_page(link_frame::event("error", std::move(frame.payload)));
    co_return AfterFrame::ReadOn;
}

QCoro::Task<AfterFrame> on_connected(FrameTurn &turn, link_frame::Incoming &frame) {
    log_line("[WsClient] Server confirmed connection");
    auto guard = co_await turn.pending->mutex.lock();
    if (turn.handle->aborted) co_return AfterFrame::Stop;
    if (auto sender = std::exchange(turn.pending->sender, nullptr)) sender->send(frame.payload);
    co_return AfterFrame::ReadOn;
}

// Handed to the page unread.
QCoro::Task<AfterFrame> forward_to_page(FrameTurn &turn, link_frame::Incoming &frame) {
    turn.tell_page(link_frame::event(frame.type, std::move(frame.payload)));
    co_return AfterFrame::ReadOn;
}

QCoro::Task<AfterFrame> on_mcp_local_sync(FrameTurn &turn, link_frame::Incoming &frame) {
    handle_mcp_local_sync(frame.payload, turn.writer, turn.context);
    co_return AfterFrame::ReadOn;
}

QCoro::Task<AfterFrame> on_desktop_command(FrameTurn &turn, link_frame::Incoming &frame) {
    const std::string command_id = text_member(frame.payload, "commandId");
    const std::string action = text_member(frame.payload, "command");
    json arguments = nullptr;
    if (frame.payload.is_object())
        if (auto a = frame.payload.find("args"); a != frame.payload.end()) arguments = std::move(*a);
    log_line("[WsClient] desktop.command: " + action + " (id=" + command_id + ")");
    // What the action holds against the actions' budget, from its
    // arguments (a file's content to write) on. Large arguments wait their
    // turn here, and the link reads nothing more meanwhile: the frames
    // behind them stay with the server, not in this host's memory. Small
    // ones are counted at once while the budget has room; once it is
    // spent they wait their turn too, so however many come, what they hold
    // passes the budget by less than one of them.
    auto held = std::make_shared<BudgetShare>(turn.context.actions.budget);
    const std::size_t argument_bytes = compact_json_size(arguments);
    const auto &budget = turn.context.actions.budget;
    const bool spent = budget && budget->held() >= budget->limit();
    if (argument_bytes >= kArgumentsWaitFrom || spent) {
        co_await held->hold(argument_bytes);
        if (turn.handle->aborted) co_return AfterFrame::Stop;
    } else {
        held->charge(argument_bytes);
    }
    handle_desktop_command(command_id, action, std::move(arguments), turn.writer, turn.context, std::move(held));
    co_return AfterFrame::ReadOn;
}

using FrameHandler = QCoro::Task<AfterFrame> (*)(FrameTurn &, link_frame::Incoming &);

struct FrameRow {
    std::string_view type;
    FrameHandler handler;
};

// Every frame type the server sends that the link acts on, and its handler;
// a frame of any other type is read and dropped.
constexpr FrameRow kFrames[] = {
    {"ping", on_ping},
    {"error", on_error},
    {"connected", on_connected},
    {"chat.chunk", forward_to_page},
    {"chat.done", forward_to_page},
    {"skill.start", forward_to_page},
    {"skill.result", forward_to_page},
    {"push.message", forward_to_page},
    {"vault.password.request", forward_to_page},
    {"vault.unlocked", forward_to_page},
    {"vault.locked", forward_to_page},
    {"skill.list.response", forward_to_page},
    {"skill.library.response", forward_to_page},
    {"skill.config.response", forward_to_page},
    {"mcp.local.sync", on_mcp_local_sync},
    {"desktop.command", on_desktop_command},
};

FrameHandler frame_handler(std::string_view type) {
    for (const auto &row : kFrames)
        if (row.type == type) return row.handler;
    return nullptr;
}

}  // namespace

void ReadLoopHandle::abort() {
    aborted = true;
    if (reader) reader->abort();
}

QCoro::Task<> read_loop(std::shared_ptr<ReadLoopHandle> handle, Channel events, std::shared_ptr<WsWriter> writer,
                        std::shared_ptr<PendingConnect> pending, LinkContext context) {
    log_line("[WsClient] Read loop started");
    auto reader = handle->reader;
    FrameTurn turn{handle, std::move(events), std::move(writer), pending, std::move(context)};
    // The end of the link is told to the page only when the loop was not
    // stopped by a disconnect.
    auto end_with = [&handle, &turn](std::string reason) {
        handle->ended = true;
        turn.tell_page(disconnected_event(std::move(reason)));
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
            log_line("[WsClient] Read error: " + debug_quote(item.text));
            end_with("error: " + item.text);
            break;
        }
        if (item.kind == ReadItem::CloseFrame) {
            log_line("[WsClient] Close frame: Some(CloseFrame { code: " + std::to_string(item.close_code) +
                     ", reason: " + debug_quote(item.close_reason) + " })");
            end_with("server_close");
            break;
        }
        // What is left is a text frame. Its text goes as soon as it is read: only its value stays.
        auto frame = link_frame::parse(std::exchange(item.text, {}));
        if (!frame) continue;
        const FrameHandler handler = frame_handler(frame->type);
        if (!handler) continue;
        const AfterFrame after = co_await handler(turn, *frame);
        if (after == AfterFrame::Stop) co_return;
    }

    // A connect still waiting learns at once that the connection is gone.
    auto guard = co_await pending->mutex.lock();
    if (auto sender = std::exchange(pending->sender, nullptr)) sender->drop();
}

QCoro::Task<> handle_desktop_command(std::string command_id, std::string action, json arguments,
                                     std::shared_ptr<WsWriter> writer, LinkContext context,
                                     std::shared_ptr<BudgetShare> held) {
    // What this action holds against the actions' budget: its arguments,
    // what the action takes (a file's content, a program's output), then its
    // answer's value and text, until the text has been handed to the system.
    ActionContext actions = context.actions;
    actions.held = held;
    Result<json> outcome = json();
    try {
        outcome = co_await context.run_action(action, std::move(arguments), std::move(actions));
    } catch (const std::bad_alloc &) {
        outcome = Failure{"Out of memory: " + action + " could not be carried out"};
    } catch (const std::exception &e) {
        outcome = Failure{e.what()};
    }
    json payload = link_frame::desktop_result_payload(command_id, std::move(outcome));
    // An answer the link could not carry is refused before its text is made.
    std::size_t size = compact_json_size(payload);
    if (size + kEnvelopeBytes > context.limits.max_frame) {
        log_line("[WsClient] desktop.result of " + std::to_string(size) + " bytes is over the link's limit (id=" +
                 command_id + ")");
        payload = link_frame::desktop_result_payload(
            command_id, Failure{"Result too large to send over the link (" + std::to_string(size) +
                                " bytes as JSON; the limit is " + std::to_string(context.limits.max_frame) +
                                " bytes)"});
        size = compact_json_size(payload);
    }
    // The value and its text are held together while the text is made: the
    // value counts as much as its text (a file's content, which the action
    // counted already, is no larger than its escaped text).
    co_await held->hold(2 * size + kEnvelopeBytes);
    std::string text;
    try {
        text = link_frame::build("desktop.result", payload, size);
    } catch (const std::bad_alloc &) {
        const std::string why = "Out of memory: the result of " + action + " (" + std::to_string(size) +
                                " bytes as JSON) could not be built";
        log_line("[WsClient] " + why + " (id=" + command_id + ")");
        payload = nullptr;
        text = link_frame::build("desktop.result", link_frame::desktop_result_payload(command_id, Failure{why}));
    }
    payload = nullptr;  // only the text is held while it is written
    held->shrink_to(text.size());
    // Waits its turn for the writer: every command is answered exactly once
    // (a closed connection makes the send fail, which is ignored).
    auto guard = co_await writer->mutex.lock();
    co_await writer->send_text(std::move(text));
    held->release();
}
