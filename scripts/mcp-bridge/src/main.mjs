// The local MCP bridge: `node mcp-bridge.mjs CONFIG`.
//
// Starts every MCP server listed in CONFIG (the mcp-config.json array) over
// stdio, then offers their tools on 127.0.0.1 (a free port, announced as the
// first output line "MCP_BRIDGE_PORT=N"):
//   GET  /tools   -> {"tools":[{server,name,description,inputSchema}]}
//   POST /call    {server,tool,arguments} -> the tool's result
//   POST /reload  -> re-reads CONFIG and restarts what changed
// Every request needs "Authorization: Bearer TOKEN" (TOKEN from the
// MCP_BRIDGE_TOKEN environment variable), Host 127.0.0.1:PORT and no Origin.
//
// `node mcp-bridge.mjs --watchdog` is the helper that stops the servers when
// the bridge is killed outright (see watchdog.mjs).
import { runBridge } from './bridge.mjs';
import { runWatchdog } from './watchdog.mjs';

// The app may quit while the bridge keeps running: its output pipes then
// have no reader, and writes to them must not turn into a loop of errors.
process.stdout.on('error', () => {});
process.stderr.on('error', () => {});

const args = process.argv.slice(2);
if (args[0] === '--watchdog') {
  runWatchdog();
} else if (args.length !== 1) {
  process.stderr.write('usage: mcp-bridge.mjs CONFIG\n');
  process.exit(2);
} else {
  runBridge(args[0]).catch((err) => {
    process.stderr.write(`[mcp-bridge] ${err?.message ?? err}\n`);
    process.exit(1);
  });
}
