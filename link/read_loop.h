#pragma once
// The read loop of one link connection: each frame from the server goes to
// its row of the frame table (read_loop.cpp); a `desktop.command` runs its
// action in a task of its own and answers `desktop.result`.
#include "core/byte_budget.h"
#include "core/channel.h"
#include "core/json.h"
#include "link/link_context.h"
#include "link/ws_writer.h"

#include <QCoroTask>

#include <memory>
#include <string>

class FrameReader;
struct PendingConnect;

// The read loop's handle: abort() stops it at its next waiting point without
// any `disconnected` event; `ended` tells that it finished by itself.
struct ReadLoopHandle {
    std::shared_ptr<FrameReader> reader;
    bool aborted = false;
    bool ended = false;
    void abort();
};

// The read loop of one connection (runs as its own task).
QCoro::Task<> read_loop(std::shared_ptr<ReadLoopHandle> handle, Channel events, std::shared_ptr<WsWriter> writer,
                        std::shared_ptr<PendingConnect> pending, LinkContext context);

// One `desktop.command`: runs the action and answers `desktop.result`;
// `held` holds the arguments already and is the action's share of the
// actions' budget until the answer is written.
QCoro::Task<> handle_desktop_command(std::string command_id, std::string action, json arguments,
                                     std::shared_ptr<WsWriter> writer, LinkContext context,
                                     std::shared_ptr<BudgetShare> held);
