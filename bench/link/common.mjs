// Shared pieces of the link benchmarks: a fake link server (ws) and a
// kestrum-cmd --serve child whose stdout lines are parsed as JSON.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');

export function cmdPath() {
  const build = process.env.KESTRUM_BUILD_DIR || join(root, 'build');
  const p = join(build, 'kestrum-cmd');
  if (!existsSync(p)) throw new Error(`kestrum-cmd not found at ${p}; build first`);
  return p;
}

// A link server that answers `connect` with `connected`.
export async function startServer(onConnection) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 1 << 30 });
  await new Promise((r) => wss.once('listening', r));
  wss.on('connection', (ws) => {
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const frame = JSON.parse(data.toString());
      if (frame.type === 'connect') {
        ws.send(JSON.stringify({ type: 'connected', payload: { sessionId: 'bench', skills: [] } }));
        onConnection(ws);
      }
      ws.emit('frame', frame);
    });
  });
  return { wss, url: `ws://127.0.0.1:${wss.address().port}/ws` };
}

// kestrum-cmd --serve with a temporary HOME; `onLine` gets each stdout line.
export function startHost(onLine) {
  const home = mkdtempSync(join(tmpdir(), 'kestrum-bench-'));
  const child = spawn(cmdPath(), ['--serve'], {
    env: { ...process.env, HOME: home },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  let buffer = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      onLine(JSON.parse(line));
    }
  });
  return {
    child,
    request(id, cmd, args) {
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    },
    stop() {
      child.stdin.end();
      child.kill('SIGKILL');
    },
  };
}

export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const i = Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length));
  return sorted[i];
}
