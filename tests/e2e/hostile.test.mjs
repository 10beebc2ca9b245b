// The real app against a hostile server and a hostile page: a 100k-deep
// desktop.command does not take it down, the link keeps serving, and the
// page cannot blank the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { invokeInPage } from './lib/app.mjs';
import { closeAll, startAppAndService } from './lib/rig.mjs';

let app;
let service;

before(async () => {
  ({ service, app } = await startAppAndService());
});

after(() => closeAll(app, service));

test('a 100k-deep desktop.command is skipped and the link keeps serving', async () => {
  const reply = await invokeInPage(app.page, 'connect_server', {
    url: `${service.wsUrl}/ws?token=e2e-query-secret`,
    mode: 'chat',
    authToken: 'e2e-token',
    onEvent: { $channel: 7 },
  });
  assert.equal(reply.ok, true, reply.error);
  await service.waitForFrame('desktop.register');
  const [session] = [...service.sessions];

  const depth = 100000;
  const deep = '['.repeat(depth) + ']'.repeat(depth);
  session.sendRaw(`{"type":"desktop.command","payload":{"commandId":"deep","command":"list_directory","args":${deep}}}`);
  session.send('ping');
  await service.waitForFrame('pong', { fresh: true, timeoutMs: 20000 });

  session.send('desktop.command', { commandId: 'after', command: 'list_directory', args: { path: app.home } });
  const result = await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('no desktop.result for "after"')), 20000);
    const off = service.onFrame(({ frame }) => {
      if (frame.type === 'desktop.result' && frame.payload?.commandId === 'after') {
        clearTimeout(t);
        off();
        resolve(frame.payload);
      }
    });
  });
  assert.equal(result.success, true, result.error);
  assert.equal(result.data.path, app.home);
  assert.ok(!service.received.some((r) => r.frame.payload?.commandId === 'deep'));

  assert.equal(app.child.exitCode, null);
  assert.equal(app.child.signalCode, null);
  assert.equal((await invokeInPage(app.page, 'get_connection_status', {})).value, true);
  assert.doesNotMatch(app.stdout(), /e2e-query-secret|e2e-token/);
});

test('the page cannot leave the window on about:blank', async () => {
  await app.page.evaluate(() => {
    window.__beforeBlank = true;
    location.href = 'about:blank';
  });
  await app.waitForOutput(/\[Shell\] Refused to leave the app's page for about:blank/);
  // A fresh document of the app's page comes back with its bridge.
  const deadline = Date.now() + 20000;
  let back = false;
  while (!back && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    back = await app.page
      .evaluate(
        () =>
          !window.__beforeBlank &&
          location.href.startsWith('kestrum://app/') &&
          document.documentElement.dataset.kestrumBridge === 'ready',
      )
      .catch(() => false);
  }
  assert.ok(back, `still on ${app.page.url()}`);
  assert.equal((await invokeInPage(app.page, 'get_connection_status', {})).ok, true);
});
