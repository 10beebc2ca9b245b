#pragma once
// What the server's local actions and the link read from the app besides
// their arguments: the running MCP bridge, the server's upload address, the
// budget of bytes the actions hold and their time limits. Held by AppState
// and shared (not copied) by the link client and every action it starts.
#include "core/byte_budget.h"
#include "core/limits.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One value under one lock; readers get a copy.
template <typename T>
class Guarded {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// The local MCP bridge on 127.0.0.1: its port (0 when none runs) and the
// bearer token it expects, published and cleared as one value.
struct McpBridgeEndpoint {
    uint16_t port = 0;
    std::string token;
};

// The server's HTTP base (no trailing slash) and the auth token of the last
// successful connect. Replaced as a whole after every successful connect;
// never cleared.
struct ServerInfo {
    std::string base;
    std::optional<std::string> token;
};

struct ActionContext {
    std::shared_ptr<Guarded<McpBridgeEndpoint>> mcp_bridge = std::make_shared<Guarded<McpBridgeEndpoint>>();
    std::shared_ptr<Guarded<std::optional<ServerInfo>>> server_info =
        std::make_shared<Guarded<std::optional<ServerInfo>>>();
    // The one budget of bytes that every action's file contents and answers
    // count against (core/byte_budget.h); build_app_state sizes it from
    // Limits::action_budget.
    std::shared_ptr<ByteBudget> budget = std::make_shared<ByteBudget>(standard_action_budget_bytes());
    // The time limits of the actions' HTTP calls (send_file, call_mcp_tool)
    // and of write_file; fixed at start.
    NetLimits net;
    FileLimits files;
    // What this one action holds against the budget: the link gives each
    // action its own and keeps it until the answer has been written. Absent,
    // an action that holds much takes a share of its own for the time it runs.
    std::shared_ptr<BudgetShare> held;
};

// The share an action holds its bytes in: the link's for this action, or a
// share of its own for the time it runs when the link gave none.
inline std::shared_ptr<BudgetShare> action_share(const ActionContext &context) {
    if (context.held) return context.held;
    return std::make_shared<BudgetShare>(context.budget);
}
