// The fake service: links, per-type handlers, routes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startFakeService, sendJson } from '../fake-service/service.mjs';
import { envelope } from '../fake-service/envelope.mjs';

function nextMessage(ws) {
  return new Promise((resolve) => ws.once('message', (d) => resolve(JSON.parse(d.toString()))));
}

test('answers ping with a pong envelope and records frames', async () => {
  const svc = await startFakeService();
  try {
    const ws = new WebSocket(`${svc.wsUrl}/ws`);
    await new Promise((r) => ws.once('open', r));
    const reply = nextMessage(ws);
    ws.send(JSON.stringify(envelope('ping', {})));
    const pong = await reply;
    assert.equal(pong.type, 'pong');
    assert.match(pong.id, /^[0-9a-f-]{36}$/);
    assert.equal(typeof pong.timestamp, 'number');
    assert.equal('payload' in pong, false);
    assert.equal(svc.received[0].frame.type, 'ping');
    assert.equal(svc.received[0].session.path, '/ws');
    ws.close();
  } finally {
    await svc.close();
  }
});

test('custom message handlers and routes', async () => {
  const svc = await startFakeService();
  try {
    svc.onMessage('chat.send', (frame, session) => session.send('chat.done', { echo: frame.payload.content }));
    svc.route('POST', '/api/upload', (req, res, body) => sendJson(res, 200, { size: body.length }));
    const ws = new WebSocket(svc.wsUrl);
    await new Promise((r) => ws.once('open', r));
    const reply = nextMessage(ws);
    ws.send(JSON.stringify(envelope('chat.send', { content: 'hi' })));
    assert.deepEqual((await reply).payload, { echo: 'hi' });
    const seen = await svc.waitForFrame('chat.send');
    assert.equal(seen.frame.payload.content, 'hi');
    const r = await fetch(`${svc.httpUrl}/api/upload`, { method: 'POST', body: 'abc' });
    assert.deepEqual(await r.json(), { size: 3 });
    assert.equal((await fetch(`${svc.httpUrl}/health`)).status, 200);
    assert.equal((await fetch(`${svc.httpUrl}/nope`)).status, 404);
    ws.close();
  } finally {
    await svc.close();
  }
});

// Started on its own (scripts/run-with-fake-service.sh): --port 0 takes a
// free port and the first line names the link address, in the shape the
// script reads; sign-in answers there; a port already taken is told.
test('on its own: a free port, its address on the first line, sign-in, a taken port told', async () => {
  const { spawn } = await import('node:child_process');
  const { fileURLToPath } = await import('node:url');
  const main = fileURLToPath(new URL('../fake-service/main.mjs', import.meta.url));
  const run = (args) => {
    const child = spawn(process.execPath, [main, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    const out = { stdout: '', stderr: '' };
    child.stdout.on('data', (d) => (out.stdout += d));
    child.stderr.on('data', (d) => (out.stderr += d));
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    return { child, out, exited };
  };
  const first = run(['--port', '0']);
  try {
    let address = null;
    for (let i = 0; i < 200 && !address; i++) {
      // The script's own pattern (scripts/run-with-fake-service.sh).
      address = /^fake service: .*WebSocket (ws:\/\/127\.0\.0\.1:([0-9]+)\/ws)$/m.exec(first.out.stdout);
      if (!address) await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(address, `no address line: ${first.out.stdout}${first.out.stderr}`);
    assert.notEqual(address[2], '0');
    const signIn = await fetch(`http://127.0.0.1:${address[2]}/auth/login`, {
      method: 'POST',
      body: JSON.stringify({ phone: '13800000000', password: 'secret123' }),
    });
    assert.equal((await signIn.json()).ok, true);

    const second = run(['--port', address[2]]);
    assert.equal(await second.exited, 1);
    assert.match(second.out.stderr, new RegExp(`^fake service: cannot listen on port ${address[2]}: .*EADDRINUSE`, 'm'));
  } finally {
    first.child.kill('SIGTERM');
    assert.equal(await first.exited, 0);
  }
});
