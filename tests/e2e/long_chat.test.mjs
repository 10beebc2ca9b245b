// Long conversations in the real app against the fake service: a message
// list of 500 long stored messages (paging, scroll position, quoting, copy),
// and a local storage seeded to its limit (every newest reply kept, a reply
// larger than the store reported once).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { CONVERSATION_ID, clickText, sendChat, until, waitConnected } from './lib/signed_in.mjs';
import { closeAll, startSignedIn } from './lib/rig.mjs';

const KEY = `kestrum-messages-${CONVERSATION_ID}`;
const long = (label, n) => `${label} `.padEnd(n, 'x');
const LONG_500 = Array.from({ length: 500 }, (_, i) => ({
  id: `l${i}`,
  role: i % 2 ? 'assistant' : 'user',
  content: long(`stored ${i}`, 4000),
}));

let service;
let app;

before(async () => {
  ({ service, app } = await startSignedIn({ messages: LONG_500 }));
});

after(() => closeAll(app, service));

const rowCount = (page) => page.$$eval('.message-list [data-testid="message"]', (r) => r.length);

/** Scrolls the list to its top once; answers where the row that was first now sits. */
function scrollUpOnce(page) {
  return page.evaluate(async () => {
    const box = document.querySelector('.message-list');
    const first = box.querySelector('[data-testid="message"]');
    box.scrollTop = 0;
    const before = first.getBoundingClientRect().top;
    box.dispatchEvent(new Event('scroll'));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return { moved: Math.abs(first.getBoundingClientRect().top - before), rows: box.querySelectorAll('[data-testid="message"]').length };
  });
}

/** Replies to every chat.send with `content` (in two chunks). */
function replyWith(content) {
  service.onMessage('chat.send', (frame, session) => {
    session.send('chat.chunk', { delta: content.slice(0, 100) });
    session.send('chat.chunk', { delta: content.slice(100) });
    session.send('chat.done', {});
  });
}

test('500 long messages: load-more keeps the view still, quoting and copy work, a reply trims the list', async () => {
  const { page } = app;
  await page.waitForSelector('.message-list [data-testid="message"]', { timeout: 15000 });
  assert.equal(await rowCount(page), 50);
  let rows = 50;
  for (let step = 0; step < 20 && rows < 500; step++) {
    const r = await scrollUpOnce(page);
    assert.ok(r.moved <= 2, `the rows in view stayed put (moved ${r.moved}px at ${r.rows} rows)`);
    assert.ok(r.rows > rows, `scrolling up brought older rows (${r.rows})`);
    rows = r.rows;
  }
  assert.equal(rows, 500);
  // One more scroll finds nothing older.
  assert.equal((await scrollUpOnce(page)).rows, 500);
  await page.waitForFunction(() => !document.querySelector('.load-more-indicator'), { timeout: 5000 });
  const firstText = await page.$eval('.message-list [data-testid="message"] .message-text', (e) => e.textContent);
  assert.ok(firstText.startsWith('stored 0 '), firstText.slice(0, 20));

  // Quote an old assistant row from its context menu, then copy it.
  const target = await page.evaluateHandle(() => document.querySelectorAll('.message-list .message-assistant')[2]);
  await target.click({ button: 'right' });
  await clickText(page, '.context-menu-item', 'Quote Reply');
  const quote = await page.waitForSelector('.quote-preview', { timeout: 5000 });
  assert.match(await quote.evaluate((e) => e.textContent), /stored 5 x{90}/);
  const copy = await target.$('.message-action-btn');
  await copy.click();
  await page.waitForFunction((el) => el.querySelector('[title="Copied!"]'), { timeout: 5000 }, target);

  await waitConnected(page);
  await page.click('.quote-preview button');
  replyWith(long('fresh reply', 4000));
  const sent = service.waitForFrame('chat.send', { fresh: true });
  await sendChat(page, 'one more');
  await sent;
  await page.waitForFunction(() => document.body.textContent.includes('fresh reply xxx'), { timeout: 15000 });
  // 502 stored: cut (by count and size), the list shows the newest page again,
  // and every cut message went to memory extraction, oldest first.
  const left = await until(
    () => page.evaluate((k) => { const n = JSON.parse(localStorage.getItem(k)).length; return n <= 200 && n; }, KEY),
    { what: 'the trim' },
  );
  assert.equal(await rowCount(page), 50);
  await until(() => service.state.extracted.length === 502 - left, { what: 'the memory extraction' });
  assert.equal(service.state.extracted[0].content, LONG_500[0].content);
  assert.deepEqual(Object.keys(service.state.extracted[0]).sort(), ['content', 'role']);
});

test('storage at its limit: each newest reply is kept; a reply larger than the store is reported once', async () => {
  const { page } = app;
  // Fill the origin's storage to about 30,000 characters below its quota.
  const QUOTA = 5_242_880;
  await page.evaluate(
    (key, quota) => {
      let others = 0;
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i);
        if (k !== key) others += k.length + localStorage.getItem(k).length;
      }
      const now = Date.now();
      const list = [];
      let size = 2;
      for (let i = 0; size < quota - others - key.length - 30_000 - 26_200; i++) {
        const m = { id: `f${i}`, conversationId: key.slice('kestrum-messages-'.length), role: i % 2 ? 'assistant' : 'user', content: `seed ${i} `.padEnd(26_000, 's'), timestamp: now - 1e6 + i };
        list.push(m);
        size += JSON.stringify(m).length + 1;
      }
      localStorage.setItem(key, JSON.stringify(list));
    },
    KEY,
    QUOTA,
  );
  await page.reload();
  await page.waitForSelector('.message-list [data-testid="message"]', { timeout: 30000 });
  await waitConnected(page);
  for (let r = 0; r < 4; r++) {
    replyWith(long(`big reply ${r}`, 26_000));
    const sent = service.waitForFrame('chat.send', { fresh: true });
    await sendChat(page, `question ${r}`);
    await sent;
    await until(
      () => page.evaluate((k, r) => JSON.parse(localStorage.getItem(k)).at(-1)?.content.startsWith(`big reply ${r} `), KEY, r),
      { what: `reply ${r} in storage` },
    );
  }
  assert.equal(await page.$('.storage-notice'), null);

  // A reply larger than the whole store: shown, not stored, reported once.
  replyWith(long('huge reply', QUOTA + 10));
  const sent = service.waitForFrame('chat.send', { fresh: true });
  await sendChat(page, 'say a lot');
  await sent;
  await page.waitForSelector('.storage-notice', { timeout: 20000 });
  const stored = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)).map((m) => m.content.slice(0, 12)), KEY);
  assert.equal(stored.at(-1), 'say a lot');
  assert.equal(stored.at(-2), 'big reply 3 ');
  assert.equal((await page.$$('.storage-notice')).length, 1);
  assert.ok(await page.$eval('.message-list', (e) => e.textContent.includes('huge reply xxx')), 'the reply is shown');

  // After a restart of the page the kept replies are there.
  await page.reload();
  await page.waitForSelector('.message-list [data-testid="message"]', { timeout: 30000 });
  const shown = await page.$$eval('.message-list [data-testid="message"]', (rs) => rs.map((r) => r.textContent));
  assert.ok(shown.some((s) => s.includes('big reply 3 ')));
  assert.ok(shown.some((s) => s.includes('say a lot')));
});
