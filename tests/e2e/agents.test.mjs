// The page's agent links in the real app, with settings stored by an earlier
// version seeded in local storage: a direct OpenClaw link to a fake gateway,
// and a local deployment whose runtime is auto-started and whose bridge
// registers with a fake service.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import * as rig from './lib/app.mjs';
import { WebSocketServer } from 'ws';

function listen(onConnection) {
  return new Promise((resolve) => {
    const server = new WebSocketServer({ host: '127.0.0.1', port: 0 }, () => {
      resolve({ server, url: `ws://127.0.0.1:${server.address().port}` });
    });
    server.on('connection', onConnection);
  });
}

// A gateway that accepts token auth and answers chat.send with a streamed reply.
function fakeGateway(log) {
  return listen((ws) => {
    ws.send(JSON.stringify({ type: 'event', event: 'connect.challenge', payload: { nonce: 'n1' } }));
    ws.on('message', (data) => {
      const f = JSON.parse(String(data));
      log.push(f);
      if (f.method === 'connect') ws.send(JSON.stringify({ type: 'res', id: f.id, ok: true, payload: {} }));
      if (f.method === 'chat.send') {
        const key = f.params.sessionKey;
        ws.send(JSON.stringify({ type: 'res', id: f.id, ok: true, payload: { runId: 'r1' } }));
        for (const delta of ['Hello ', 'from ', 'the gateway'])
          ws.send(JSON.stringify({ type: 'event', event: 'agent', payload: { stream: 'assistant', sessionKey: key, data: { delta } } }));
        ws.send(JSON.stringify({ type: 'event', event: 'chat', payload: { sessionKey: key, state: 'final' } }));
      }
    });
  });
}

function fakeService(log) {
  return listen((ws) => {
    ws.on('message', (data) => {
      const f = JSON.parse(String(data));
      log.push(f);
      if (f.type === 'bridge.register') ws.send(JSON.stringify({ type: 'bridge.registered', payload: { bridgeId: 'bridge-e2e' } }));
    });
  });
}

// Seeds sign-in and version-11 settings, records the page's native calls, reloads.
async function seed(page, settings) {
  // The start-up server probe falls back to the first configured server:
  // point it at the same address as the stored one.
  await page.evaluateOnNewDocument((wsUrl) => {
    window.__KESTRUM_CONFIG__ = { VITE_SERVER_WS_URL: wsUrl, VITE_SERVER_HTTP_URL: wsUrl.replace(/^ws/, 'http').replace(/\/ws$/, '') };
  }, settings.serverUrl);
  await page.evaluateOnNewDocument(() => {
    window.__calls = [];
    window.addEventListener('kestrum:invoke', (ev) => {
      try {
        window.__calls.push(JSON.parse(ev.detail).cmd);
      } catch {
        /* not ours */
      }
    });
  });
  await page.evaluate((settings) => {
    localStorage.clear();
    localStorage.setItem(
      'kestrum-auth',
      JSON.stringify({ state: { userId: 'u1', phone: '13800000000', authToken: 'tok-e2e', isLoggedIn: true, createdAt: null }, version: 0 }),
    );
    localStorage.setItem('kestrum-settings-u1', JSON.stringify({ state: settings, version: 11 }));
    localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
  }, settings);
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });
}

async function until(fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('condition not met in time');
}

test('an OpenClaw link to a fake gateway connects and streams a reply', async () => {
  const gwLog = [];
  const gw = await fakeGateway(gwLog);
  const app = await rig.launchApp();
  try {
    await seed(app.page, {
      mode: 'openclaw',
      openclawSubMode: 'selfhosted',
      selfhostedType: 'remote',
      openclawUrl: gw.url,
      openclawToken: 'gw-token',
      locale: 'en',
      serverUrl: 'ws://127.0.0.1:9/ws',
    });
    await until(() => gwLog.some((f) => f.method === 'connect'));
    const connect = gwLog.find((f) => f.method === 'connect');
    assert.deepEqual(connect.params.auth, { token: 'gw-token' });
    await app.page.waitForSelector('.status-indicator.connected', { timeout: 15000 });

    await app.page.type('.chat-input', 'hi gateway');
    await app.page.click('.btn-send');
    await app.page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid="message"]')].some((m) => m.textContent.includes('Hello from the gateway')),
      { timeout: 15000 },
    );
    const send = gwLog.find((f) => f.method === 'chat.send');
    assert.equal(send.params.message, 'hi gateway');
    assert.equal(send.params.sessionKey, 'kestrum-u1');
  } finally {
    await app.close();
    gw.server.close();
  }
});

test('a local deployment auto-starts once and its bridge registers', async () => {
  const svcLog = [];
  const svc = await fakeService(svcLog);
  const app = await rig.launchApp();
  try {
    await seed(app.page, {
      mode: 'openclaw',
      openclawSubMode: 'deploy',
      deployType: 'local',
      agentSubMode: 'direct',
      localOpenclawInstalled: true,
      localOpenclawAutoStart: true,
      localOpenclawPort: 18789,
      bridgeEnabled: true,
      locale: 'en',
      serverUrl: svc.url + '/ws',
    });
    await until(() => svcLog.some((f) => f.type === 'bridge.register'));
    const reg = svcLog.find((f) => f.type === 'bridge.register');
    assert.deepEqual(Object.keys(reg), ['id', 'type', 'timestamp', 'payload']);
    assert.deepEqual(reg.payload, { authToken: 'tok-e2e', gatewayUrl: 'ws://127.0.0.1:18789', agentType: 'openclaw' });
    await new Promise((r) => setTimeout(r, 1500));
    const calls = await app.page.evaluate(() => window.__calls);
    assert.equal(calls.filter((c) => c === 'start_local_openclaw').length, 1);
  } finally {
    await app.close();
    svc.server.close();
  }
});
