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
