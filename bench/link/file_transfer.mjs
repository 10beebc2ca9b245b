// Files over the link: write_file and read_file of SIZE MB of ordinary text,
// answered by kestrum-cmd --serve and, in the same run, by a plain peer (a
// Node `ws` client doing the same file work). Prints the best of RUNS times
// of each and their ratio, and the host's peak resident memory.
//
//   node bench/link/file_transfer.mjs [SIZE_MB=100] [RUNS=3]
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import { startHost, startServer } from './common.mjs';

const SIZE = Number(process.argv[2] || 100) << 20;
const RUNS = Number(process.argv[3] || 3);
const dir = mkdtempSync(join(tmpdir(), 'kestrum-files-'));

// Ordinary text: quotes, tabs, new lines and letters beyond ASCII.
const line = '"Quoted"\tcolumns\tand plain words, café naïve ångström 0123456789\n';
const content = line.repeat(Math.floor(SIZE / Buffer.byteLength(line)));

// The plain peer: what any WebSocket client does with the same commands.
function startPeer(url) {
  const ws = new WebSocket(url, { maxPayload: 1 << 30 });
  ws.on('open', () => ws.send(JSON.stringify({ type: 'connect', payload: { mode: 'bench' } })));
  ws.on('message', (data) => {
    const frame = JSON.parse(data.toString());
    if (frame.type !== 'desktop.command') return;
    const { commandId, command, args } = frame.payload;
    let payload;
    if (command === 'write_file') {
      writeFileSync(args.path, args.content);
      payload = { commandId, data: { bytesWritten: Buffer.byteLength(args.content), path: args.path }, success: true };
    } else {
      const text = readFileSync(args.path, 'utf8');
      payload = { commandId, data: { content: text, path: args.path, size: Buffer.byteLength(text) }, success: true };
    }
    ws.send(JSON.stringify({ id: 'x', payload, timestamp: Date.now(), type: 'desktop.result' }));
  });
  return ws;
}

async function measure(kind) {
  let conn;
  const connected = new Promise((r) => (conn = r));
  const waiting = new Map();
  const { wss, url } = await startServer((ws) => {
    ws.on('frame', (f) => {
      if (f.type === 'desktop.result') waiting.get(f.payload.commandId)?.(f.payload);
    });
    conn(ws);
  });
  let host, peer;
  if (kind === 'app') {
    host = startHost(() => {});
    host.request(1, 'connect_server', { url, mode: 'chat', onEvent: { $channel: true } });
  } else {
    peer = startPeer(url);
  }
  const ws = await connected;
  await new Promise((r) => setTimeout(r, 300));
  const call = (id, command, args) =>
    new Promise((resolve) => {
      waiting.set(id, resolve);
      ws.send(JSON.stringify({ type: 'desktop.command', payload: { commandId: id, command, args } }));
    });
  const best = { write: Infinity, read: Infinity };
  for (let i = 0; i < RUNS; i++) {
    const path = join(dir, `${kind}-${i}.txt`);
    let t = performance.now();
    const w = await call(`w${i}`, 'write_file', { path, content });
    best.write = Math.min(best.write, performance.now() - t);
    if (!w.success) throw new Error(`${kind} write_file: ${w.error}`);
    t = performance.now();
    const r = await call(`r${i}`, 'read_file', { path });
    best.read = Math.min(best.read, performance.now() - t);
    if (!r.success || r.data.content.length !== content.length) throw new Error(`${kind} read_file: ${r.error}`);
    rmSync(path);
  }
  let peak = null;
  if (host) {
    const status = readFileSync(`/proc/${host.child.pid}/status`, 'utf8');
    peak = Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
    host.stop();
  } else {
    peer.close();
  }
  wss.close();
  return { ...best, peak };
}

const app = await measure('app');
const peer = await measure('peer');
const mb = (SIZE / (1 << 20)).toFixed(0);
const row = (name, a, p) => console.log(`${name.padEnd(28)} ${a.toFixed(0).padStart(6)} ms  vs peer ${p.toFixed(0).padStart(6)} ms  ratio ${(a / p).toFixed(2)}x`);
row(`write_file ${mb} MB`, app.write, peer.write);
row(`read_file ${mb} MB`, app.read, peer.read);
console.log(`kestrum-cmd peak resident memory: ${app.peak.toFixed(0)} MiB`);
rmSync(dir, { recursive: true, force: true });
process.exit(0);
