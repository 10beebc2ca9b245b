#include "link/mcp_sync.h"

#include "core/app_paths.h"
#include "core/async_mutex.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/runtime_thread.h"
#include "net/http_reason.h"
#include "core/debug_text.h"
#include "link/mcp_config.h"
#include "link/registration.h"
#include "processes/local_http.h"
#include "runtimes/tool_discovery.h"

#include "core/private_files.h"

#include <QFile>

namespace {

// Far above any list of MCP servers.
constexpr std::size_t kMaxConfigBytes = std::size_t(16) << 20;

// Makes the data folder private and puts the file in place (owner-only,
// synced, renamed into place). A mcp-config.json the user keeps as a link
// is followed to the user's own regular file; anything else at its place
// (a FIFO, a folder) is set aside.
Result<void> write_config(const QString &dir, const QString &file, const std::string &text) {
    if (auto made = private_files::make_folder(dir); !made) return Failure{"Failed to create config dir: " + made.error()};
    const private_files::Role role{"[WsClient]", "mcp-config.json"};
    if (auto written = private_files::write_file(file, text, kMaxConfigBytes, role, private_files::Links::follow); !written)
        return Failure{"Failed to write mcp-config.json: " + written.error()};
    return done();
}

QCoro::Task<Result<void>> run_sync(json payload, std::shared_ptr<WsWriter> writer, LinkContext context) {
    json servers;
    if (payload.is_object())
        if (auto s = payload.find("servers"); s != payload.end() && s->is_array()) servers = *s;
    if (!servers.is_array()) co_return Failure{"Missing servers array"};
    log_line("[WsClient] mcp.local.sync: " + std::to_string(servers.size()) + " server(s)");

    const auto home = home_dir();
    if (!home) co_return Failure{"Cannot find home directory"};
    const QString dir = kestrum_dir(*home);
    const std::string file = mcp_config_path();
    const QString file_name = QFile::decodeName(QByteArray::fromStdString(file));

    const json entries = mcp_config::to_mcp_server_entries(servers);
    const std::string text = mcp_config::config_text(entries);
    auto write = [dir, file_name, text]() { return write_config(dir, file_name, text); };
    Result<void> written = co_await run_blocking(write);
    if (!written) co_return written;
    log_line("[WsClient] Wrote " + std::to_string(entries.size()) + " server(s) to " + debug_quote(file));

    if (entries.empty()) co_return co_await registration::send_desktop_register_with_mcp(writer, json::array());

    const McpBridgeEndpoint bridge = context.actions.mcp_bridge->get();
    if (bridge.port == 0) {
        log_line("[WsClient] MCP bridge not running, tools will be registered after bridge starts");
        co_return done();
    }

    const std::string reload_path = "/reload";
    const std::optional<QByteArray> empty_object = QByteArray("{}");
    Result<LocalAnswer> reload = co_await bridge_request(bridge, reload_path, empty_object, context.limits.sync_reload);
    if (!reload)
        log_line("[WsClient] MCP bridge reload failed: " + reload.error());
    else if (reload->success())
        log_line("[WsClient] MCP bridge reloaded successfully");
    else
        log_line("[WsClient] MCP bridge reload returned status " + reload->status_text());

    Result<QByteArray> listing = co_await fetch_bridge_tools(bridge, context.limits.sync_tools);
    if (!listing) {
        log_line("[WsClient] Failed to discover tools: " + listing.error());
        co_return done();
    }
    Result<json> tools = bridge_tool_list(*listing);
    if (!tools) co_return done();
    log_line("[WsClient] Discovered " + std::to_string(tools->size()) + " MCP tools after reload");
    co_return co_await registration::send_desktop_register_with_mcp(writer, std::move(*tools));
}

}  // namespace

QCoro::Task<> handle_mcp_local_sync(json payload, std::shared_ptr<WsWriter> writer, LinkContext context) {
    // One sync at a time, in arrival order: a later list never gets
    // overwritten by an earlier one.
    static AsyncMutex order;
    auto turn = co_await order.lock();
    Result<void> synced = co_await run_sync(std::move(payload), std::move(writer), std::move(context));
    if (!synced) log_line("[WsClient] mcp.local.sync error: " + synced.error());
}
