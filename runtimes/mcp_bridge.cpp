#include "runtimes/mcp_bridge.h"
#include "core/os_error.h"

#include "build_info.h"
#include "core/app_state.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/notifier.h"
#include "install_layout.h"
#include "core/runtime_thread.h"
#include "processes/earlier_run.h"
#include "processes/local_http.h"
#include "processes/locked_processes.h"
#include "runtimes/tool_discovery.h"

#include <sodium.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "MCP_BRIDGE_PORT=";

std::string fresh_token() {
    if (sodium_init() < 0) return {};
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

// The published port goes away before the bridge does, so no caller is
// sent to a bridge that is being killed.
void clear_published_bridge(AppState &state) { state.actions.mcp_bridge->set(McpBridgeEndpoint{}); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

McpBridgeOptions &mcp_bridge_options() {
    static McpBridgeOptions t;
    return t;
}

std::optional<uint16_t> parse_port_announcement(const std::string &log_line) {
    std::string_view text = log_line;
    for (std::string_view tag : {"[stdout] ", "[stderr] "})
        if (text.substr(0, tag.size()) == tag) {
            text.remove_prefix(tag.size());
            break;
        }
    if (text.substr(0, kMarker.size()) != kMarker) return std::nullopt;
    text.remove_prefix(kMarker.size());
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Any number of digits (leading zeros included) as long as the value fits.
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(v);
}

std::optional<uint16_t> find_announced_port(const std::vector<std::string> &lines) {
    for (const auto &l : lines)
        if (auto p = parse_port_announcement(l)) return *p == 0 ? std::nullopt : p;
    return std::nullopt;
}

Result<std::string> find_bridge_script() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Failure{errno_text(ec.value())};
    fs::path dir = exe.parent_path();
    if (dir.empty()) return Failure{"Cannot find exe parent dir"};
    // Beside the executable (the build tree, an unpacked bundle), then the
    // installed layout's data folder (bin/../share/kestrum-desktop), then
    // the build tree this program came from.
    const fs::path installed = (dir / KESTRUM_DATA_FROM_BIN / "scripts" / "mcp-bridge.mjs").lexically_normal();
    for (const fs::path &candidate :
         {dir / "scripts" / "mcp-bridge.mjs", installed, fs::path(KESTRUM_BINARY_DIR) / "scripts" / "mcp-bridge.mjs"}) {
        std::error_code e2;
        if (fs::exists(fs::symlink_status(candidate, e2))) return candidate.string();
    }
    return Failure{"MCP bridge script not found"};
}

QCoro::Task<Result<json>> launch_mcp_bridge(AppState &state) {
    const McpBridgeOptions opts = mcp_bridge_options();
    const McpBridgeLimits limits = state.limits.mcp_bridge;
    // Held until the answer is ready, through the waits and the tool request.
    LockedManager pm = co_await lock_manager(state);

    clear_published_bridge(state);
    pm->kill(MCP_BRIDGE_NAME);
    // The bridge an earlier run of the app left running (it outlives Quit,
    // and its token died with that run): ended, so that one bridge runs.
    const std::string record = mcp_bridge_record_path();
    const std::chrono::milliseconds grace = limits.end_earlier;
    auto end_earlier = [record, grace]() { return end_recorded_child(record, grace); };
    const std::optional<uint32_t> ended = co_await run_blocking(std::move(end_earlier));
    if (ended)
        log_line(std::string(CMD_TAG) + "Ended the MCP bridge left by an earlier run (pid " + std::to_string(*ended) +
                 ")");

    const Result<std::string> script = opts.script ? Result<std::string>(*opts.script) : find_bridge_script();
    if (!script) co_return Failure{script.error()};

    const std::string config = mcp_config_path();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(config, ec))) co_return json::array();
    // The bridge reads it: only a regular file (a link the user keeps is
    // followed), never a FIFO it would wait on for ever.
    if (!fs::is_regular_file(fs::status(config, ec)))
        co_return Failure{"Failed to start MCP bridge: " + config + " is not a regular file"};

    const std::string token = fresh_token();
    if (token.empty()) co_return Failure{"Failed to start MCP bridge: no random source"};
    Result<uint32_t> spawned = pm->spawn_with_env(
        MCP_BRIDGE_NAME, "node", {*script, config},
        EnvMap{{"PATH", extended_path()}, {MCP_BRIDGE_TOKEN_ENV, token}});
    if (!spawned) co_return Failure{"Failed to start MCP bridge: " + spawned.error()};
    auto remember = [record, pid = *spawned]() -> Result<void> {
        const std::optional<ProcessIdentity> child = process_identity(pid);
        if (!child) return Failure{"it is gone already"};
        return write_child_record(record, *child, MCP_BRIDGE_NAME);
    };
    const Result<void> remembered = co_await run_blocking(std::move(remember));
    if (!remembered)
        log_line(std::string(CMD_TAG) + "Cannot record the MCP bridge for the next run: " + remembered.error());

    std::optional<uint16_t> port;
    for (int attempt = 0; attempt < limits.attempts && !port; ++attempt) {
        co_await sleep_at_least(limits.interval);
        auto logs = pm->get_logs(MCP_BRIDGE_NAME, 20);
        if (logs) port = find_announced_port(*logs);
    }
    if (!port) {
        pm->kill(MCP_BRIDGE_NAME);
        co_return Failure{"MCP bridge failed to start (no port detected)"};
    }

    // Port and token are one value: whoever sees the port sees its token.
    const McpBridgeEndpoint bridge{*port, token};
    state.actions.mcp_bridge->set(bridge);
    log_line(std::string(CMD_TAG) + "MCP bridge started on port " + std::to_string(*port));

    // One limit on the whole exchange: a bridge that trickles its answer
    // does not hold the process manager past it.
    const Result<QByteArray> answer = co_await fetch_bridge_tools(bridge, limits.tools_timeout);
    if (!answer) co_return Failure{"Failed to fetch MCP tools: " + answer.error()};
    Result<json> listed = bridge_tool_list(*answer);
    if (!listed) co_return Failure{"Invalid MCP tools response: " + listed.error()};
    json tools = std::move(*listed);
    log_line(std::string(CMD_TAG) + "Discovered " + std::to_string(tools.size()) + " MCP tools");
    co_return std::move(tools);
}

QCoro::Task<> end_mcp_bridge(AppState &state) {
    clear_published_bridge(state);
    {
        LockedManager pm = co_await lock_manager(state);
        pm->kill(MCP_BRIDGE_NAME);
        // A start that ran while this stop waited may have published its
        // port; that bridge is gone now, so clear again.
        clear_published_bridge(state);
    }
}
