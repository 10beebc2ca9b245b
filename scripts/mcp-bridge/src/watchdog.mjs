// Stops the MCP servers when the bridge ends without cleaning up (SIGKILL).
//
// The bridge starts this helper as its own child with a pipe on its standard
// input and writes "+PID" when a server starts and "-PID" when it has ended.
// When the pipe closes (the bridge is gone, however it ended) every server
// still listed gets SIGTERM, then SIGKILL a moment later.
import { spawn } from 'node:child_process';

const GRACE_MS = 1500;

export function runWatchdog() {
  const pids = new Set();
  let pending = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => {
    pending += chunk;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl).trim();
      pending = pending.slice(nl + 1);
      const pid = Number.parseInt(line.slice(1), 10);
      if (!Number.isInteger(pid) || pid <= 0) continue;
      if (line[0] === '+') pids.add(pid);
      else if (line[0] === '-') pids.delete(pid);
    }
  });
  const finish = () => {
    if (pids.size === 0) process.exit(0);
    for (const pid of pids) signal(pid, 'SIGTERM');
    setTimeout(() => {
      for (const pid of pids) signal(pid, 'SIGKILL');
      process.exit(0);
    }, GRACE_MS);
  };
  process.stdin.on('end', finish);
  process.stdin.on('error', finish);
  // The bridge may be killed together with its terminal's process group.
  process.on('SIGINT', () => {});
  process.on('SIGHUP', () => {});
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

// Starts the watchdog beside the bridge; returns {add(pid), remove(pid)}.
export function startWatchdog() {
  let child;
  try {
    child = spawn(process.execPath, [process.argv[1], '--watchdog'], {
      stdio: ['pipe', 'ignore', 'ignore'],
      detached: true,
    });
  } catch {
    child = null;
  }
  if (child) {
    child.on('error', () => {});
    child.stdin.on('error', () => {});
    child.unref();
    // A pipe's end is a socket, which can be unreferenced.
    /** @type {import('node:net').Socket} */ (/** @type {unknown} */ (child.stdin)).unref?.();
  }
  const write = (text) => {
    if (child && child.stdin.writable) child.stdin.write(text);
  };
  return {
    add: (pid) => pid && write(`+${pid}\n`),
    remove: (pid) => pid && write(`-${pid}\n`),
  };
}
