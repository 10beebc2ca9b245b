#pragma once
// Every time limit and byte bound that is not a fixed constant, one struct
// per room, with the standard figures (docs/ARCHITECTURE.md, "Limits").
// The app and kestrum-cmd make one Limits at start
// (Limits::from_environment) and hand each room's part to the state that
// owns the room: the link client's LinkContext, AppState (HTTP commands,
// tool runs), the actions' ActionContext, the secret store, the updater's
// configuration. A copy is never written after that, so any thread reads
// its own. Tests build their state with the figures they want.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The link: each connection's waits and frame bounds.
struct LinkLimits {
    std::chrono::milliseconds open{15000};           // TCP, TLS and the WebSocket upgrade
    std::chrono::milliseconds handshake{15000};      // answer to `connect`
    std::chrono::milliseconds bridge_tools{5000};    // GET /tools at connect
    std::chrono::milliseconds sync_reload{30000};    // POST /reload of a sync
    std::chrono::milliseconds sync_tools{10000};     // GET /tools of a sync
    std::chrono::milliseconds close_grace{5000};     // close frame of a disconnect
    std::chrono::milliseconds write_stall{30000};    // a write that hands nothing on
    std::size_t max_frame = std::size_t(160) << 20;  // a text frame either way, in bytes
    std::size_t read_pause = std::size_t(16) << 20;  // frames waiting before the socket stops reading
};

// Whole-exchange limits of the native HTTP calls (connect, send, and read
// the whole answer).
struct NetLimits {
    std::chrono::milliseconds download{60'000};   // download_file
    std::chrono::milliseconds image{30'000};      // fetch_image_bytes
    std::chrono::milliseconds send_file{30'000};  // send_file action upload
    std::chrono::milliseconds mcp_call{30'000};   // call_mcp_tool action
    // A file upload has no whole-exchange limit; one that moves no byte
    // either way for this long (a server that stops reading, or never
    // answers) ends.
    std::chrono::milliseconds upload_stall{120'000};
};

// The server's file actions.
struct FileLimits {
    // write_file into a pipe, socket or device whose reader takes nothing
    // for this long fails instead of waiting for ever.
    std::chrono::milliseconds write_stall{30'000};
};

// The start of the local MCP bridge: how often and how long its log is
// read for the port it announces, and its first tool list.
struct McpBridgeLimits {
    int attempts = 30;                             // looks at the log
    std::chrono::milliseconds interval{500};       // between two looks
    std::chrono::milliseconds tools_timeout{10000};  // GET /tools after the start (whole exchange)
    // A bridge left by an earlier run: asked to end, killed after this,
    // then waited for this long again.
    std::chrono::milliseconds end_earlier{5000};
};

// How long a runtime start waits for the runtime to answer: a number of
// attempts, each a pause followed by a probe with its own time limit.
struct ReadinessPolicy {
    int attempts;
    std::chrono::milliseconds pause;
    std::chrono::milliseconds probe_timeout;
    // After the first good answer: how long the runtime must keep running
    // and holding its port before the start counts (a runtime may answer
    // once and then give up on its configuration).
    std::chrono::milliseconds settle{0};
};

// The local runtimes (OpenClaw's gateway, CoPaw).
struct RuntimeLimits {
    // The gateway: 30 attempts, 1 s apart, 2 s per probe, 2 s to settle.
    ReadinessPolicy openclaw_ready{30, std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(2)};
    // CoPaw: 60 attempts, 1 s apart, 2 s per probe.
    ReadinessPolicy copaw_ready{60, std::chrono::seconds(1), std::chrono::seconds(2)};
    // A run of the gateway's CLI (device list, approval).
    std::chrono::milliseconds gateway_cli{60'000};
    // Handing the model configuration to a started CoPaw (each request).
    std::chrono::milliseconds copaw_llm{5'000};
};

// How long a tool may run before it is ended (with every process of its
// group).
struct ToolLimits {
    std::chrono::milliseconds probe{15'000};    // version checks, which, lsof, ps, git config
    std::chrono::milliseconds install{900'000};  // npm, pip, brew installs and upgrades
};

// The self-updater's requests.
struct UpdaterLimits {
    std::chrono::milliseconds check_idle{30000};       // no byte moved for this long ends the check
    std::chrono::milliseconds check_deadline{120000};  // the whole check, however slowly the feed trickles in
    std::chrono::milliseconds download_idle{60000};    // no byte moved for this long ends the download
    // The whole download, however slowly the package trickles in.
    std::chrono::milliseconds download_deadline{30 * 60 * 1000};
    std::int64_t max_package_bytes = std::int64_t(1) << 30;
};

// The secret store's waits on the system keyring.
struct SecretLimits {
    // How long a keyring call may take before the file form answers.
    std::chrono::milliseconds timeout{10000};
    // How long a store that refused (locked, prompt dismissed), or was not
    // there at all, is left alone before it is asked again.
    std::chrono::milliseconds retry_after_refusal{60000};
    // One question to the session bus about the Secret Service (is it
    // there, does it hold a locked item).
    std::chrono::milliseconds bus_probe{5000};
    // How long a call waits for another process to let go of the file.
    std::chrono::milliseconds file_lock{10000};
};

// The window shell.
struct ShellLimits {
    // How long Quit waits for the page to say whether it holds unsaved
    // edits; a page that does not answer in time does not keep the app.
    std::chrono::milliseconds quit_answer{3000};
};

// A time limit as the app's texts say it: "15 seconds", "1 second", and
// "500 ms" (or "1500 ms") for one that is not whole seconds.
std::string duration_text(std::chrono::milliseconds limit);

// The budget of the server's actions, in bytes: 512 MiB, or a quarter of
// the machine's physical memory when that is less.
std::size_t standard_action_budget_bytes();

struct Limits {
    LinkLimits link;
    NetLimits net;
    FileLimits files;
    ToolLimits tools;
    McpBridgeLimits mcp_bridge;
    RuntimeLimits runtimes;
    UpdaterLimits updater;
    SecretLimits secrets;
    ShellLimits shell;
    // What the server's actions hold at once (core/byte_budget.h).
    std::size_t action_budget = standard_action_budget_bytes();

    // The standard figures with the environment's overrides, the one place
    // they are read (docs/ENVIRONMENT.md):
    //   KESTRUM_ACTION_BUDGET_BYTES  a positive decimal number of bytes;
    //   KESTRUM_SECRET_TIMEOUT_MS    a positive number of milliseconds;
    //   KESTRUM_SECRET_RETRY_MS      zero or more milliseconds.
    // A value that is not one of these leaves the standard figure.
    static Limits from_environment();
};
