// The real app's page drives the server link against the fake service:
// connect_server, then a chat message whose reply streams back in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { invokeInPage } from './lib/app.mjs';
import { closeAll, startAppAndService } from './lib/rig.mjs';

let app;
let service;

before(async () => {
  ({ service, app } = await startAppAndService());
  await app.page.evaluate(() => {
    window.__linkEvents = [];
    window.addEventListener('kestrum:channel', (ev) => {
      const msg = JSON.parse(ev.detail);
      if (msg.channelId === 424242) window.__linkEvents.push(msg.message);
    });
  });
});

after(() => closeAll(app, service));

test('connect_server from the page, then chat.chunk events in order and chat.done', async () => {
  const reply = await invokeInPage(app.page, 'connect_server', {
    url: `${service.wsUrl}/ws`,
    mode: 'chat',
    authToken: 'e2e-token',
    onEvent: { $channel: 424242 },
  });
  assert.equal(reply.ok, true, reply.error);
  assert.deepEqual(Object.keys(reply.value), ['session_id', 'device_id', 'skills']);
  assert.match(reply.value.device_id, /^desktop-[0-9a-f-]{36}$/);
  assert.deepEqual(reply.value.skills, ['web-search']);
  await service.waitForFrame('desktop.register');
  assert.equal((await invokeInPage(app.page, 'get_connection_status', {})).value, true);

  const sent = await invokeInPage(app.page, 'send_message', {
    conversationId: 'conv-1',
    content: 'one two three four five',
    history: [{ role: 'user', content: 'earlier' }],
  });
  assert.equal(sent.ok, true, sent.error);
  await app.page.waitForFunction(() => window.__linkEvents.some((e) => e.type === 'chat.done'), { timeout: 15000 });
  const events = await app.page.evaluate(() => window.__linkEvents);
  const chunks = events.filter((e) => e.type === 'chat.chunk').map((e) => e.payload.delta);
  assert.deepEqual(chunks, ['You ', 'said: ', 'one ', 'two ', 'three ', 'four ', 'five ']);
  assert.equal(events.at(-1).type, 'chat.done');
  assert.equal(events.findIndex((e) => e.type === 'chat.done'), events.length - 1);

  const chat = await service.waitForFrame('chat.send');
  assert.deepEqual(chat.frame.payload, {
    content: 'one two three four five',
    conversationId: 'conv-1',
    history: [{ content: 'earlier', role: 'user' }],
  });

  assert.equal((await invokeInPage(app.page, 'disconnect_server', {})).ok, true);
  assert.equal((await invokeInPage(app.page, 'get_connection_status', {})).value, false);
});
