// No single key loses the user's work, and focus goes where the user is: the
// real app against the fake service, in English and in Chinese. Tab from a
// fresh window and inside each dialog (the focus never leaves an open dialog,
// nothing behind it can be activated), Clear and Ctrl+N then Undo (storage
// back exactly as it was), Escape on unsaved memory and settings edits, the
// vault prompt dismissed while a reply waits for it, a table of long and
// short words at 480, 800 and 1600 px, and a reply cut by a lost link.
// Screenshots go to build/test-results/page-keys/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir } from './lib/app.mjs';
import { startFakeService } from '../fake-service/service.mjs';
import { addPageBehaviour } from './lib/page_service.mjs';
import { CONVERSATION_ID, appDialog, openSignedIn, sendChat, until, waitConnected } from './lib/signed_in.mjs';

const MESSAGES_KEY = `kestrum-messages-${CONVERSATION_ID}`;
const STORED = Array.from({ length: 13 }, (_, i) => ({
  id: `m${i}`,
  role: i % 2 ? 'assistant' : 'user',
  content: i % 2 ? `answer number ${i}` : `question number ${i}`,
}));
const VAULT_ASK = 'open the vault';
// Short words that must never break, one long word that may, and a wide
// column of prose that makes the table wider than a narrow window.
const TABLE_WORDS = ['Count', 'Vault', 'Authorization', 'Configuration', '密码管理'];
const LONG_WORD = 'L'.repeat(60);
const TABLE_REPLY = [
  '| Count | Vault | Authorization | Configuration | Notes |',
  '|---|---|---|---|---|',
  `| 12 | 密码管理 | granted | enabled | ${'several words of prose that wrap '.repeat(4)} |`,
  `| 7 | open | ${LONG_WORD} | off | short |`,
].join('\n');

const TEXTS = {
  en: {
    cleared: 'Chat cleared.',
    undo: 'Undo',
    unsaved: 'You have changes that are not saved. Discard them?',
    keep: 'Keep editing',
    discard: 'Discard',
    interrupted: 'Reply interrupted: the connection was lost.',
  },
  zh: {
    cleared: '对话已清空。',
    undo: '撤销',
    unsaved: '有尚未保存的修改，要放弃吗？',
    keep: '继续编辑',
    discard: '放弃修改',
    interrupted: '回复已中断：连接已断开。',
  },
};

const shots = () => join(buildDir(), 'test-results', 'page-keys');
let service;
let behaviour;

before(async () => {
  mkdirSync(shots(), { recursive: true });
  service = await startFakeService();
  behaviour = addPageBehaviour(service, { chunkDelayMs: 40 });
  // A later handler replaces the one above.
  service.onMessage('chat.send', (frame, session) => {
    const text = String(frame.payload?.content ?? '');
    // The service asks for the password and sends no reply of its own.
    if (text === VAULT_ASK) return session.send('vault.password.request', { isFirstTime: false });
    if (text === 'CUT') {
      // Half a reply, then the link goes.
      session.send('chat.chunk', { delta: 'Half a reply ' });
      session.data.streamTimer = setTimeout(() => {
        session.send('chat.chunk', { delta: 'that never ends' });
        session.data.streamTimer = setTimeout(() => session.close(1001, 'going away'), 100);
      }, 100);
      return;
    }
    const pieces = text === 'TABLE' ? [TABLE_REPLY.slice(0, 40), TABLE_REPLY.slice(40)] : ['You said: ', text];
    let i = 0;
    const next = () => {
      if (session.ws.readyState !== 1) return;
      if (i < pieces.length) {
        session.send('chat.chunk', { delta: pieces[i++] });
        session.data.streamTimer = setTimeout(next, 40);
      } else session.send('chat.done', { fullContent: pieces.join(''), skillsInvoked: [] });
    };
    session.data.streamTimer = setTimeout(next, 40);
  });
});

after(async () => {
  await service?.close();
});

async function withApp(lang, fn) {
  const app = await openSignedIn(service, { locale: lang, messages: STORED });
  const errors = [];
  app.page.on('pageerror', (e) => errors.push(e.message));
  try {
    await waitConnected(app.page);
    await fn(app.page);
    assert.deepEqual(errors, [], 'page errors');
  } finally {
    await app.close();
  }
}

const stored = (page) => page.evaluate((k) => localStorage.getItem(k), MESSAGES_KEY);
const focusInfo = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return { cls: e?.className ?? '', tag: e?.tagName ?? '', inDialog: !!e?.closest('[role=dialog], [role=alertdialog]') };
  });
const shot = (page, name) => page.screenshot({ path: join(shots(), `${name}.png`) });

/** The accessible name of the focused element, as the engine computes it. */
async function focusedName(page) {
  const handle = await page.evaluateHandle(() => document.activeElement);
  const node = await page.accessibility.snapshot({ root: handle, interestingOnly: false });
  await handle.dispose();
  return node?.name ?? '';
}

async function clickUndo(page, lang) {
  await page.waitForSelector('[data-testid="undo-notice"]', { timeout: 5000 });
  assert.match(await page.$eval('[data-testid="undo-notice"]', (e) => e.textContent), new RegExp(TEXTS[lang].cleared.replace('.', '\\.')));
  await page.$$eval('.undo-notice-undo', (b) => b[0].click());
  await page.waitForSelector('[data-testid="undo-notice"]', { hidden: true, timeout: 5000 });
}

for (const lang of ['en', 'zh']) {
  test(`${lang}: Tab from a fresh window reaches named controls; Tab then Enter clears, and Undo brings the stored chat back exactly`, async () => {
    await withApp(lang, async (page) => {
      const before = await stored(page);
      assert.equal(JSON.parse(before).length, 13);
      // Walk the whole Tab order once: every stop has a name.
      const names = [];
      let first = null;
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press('Tab');
        const at = await page.evaluate(() => {
          const e = document.activeElement;
          if (!e || e === document.body) return null;
          if (!e.dataset.tabProbe) e.dataset.tabProbe = String(Math.random());
          return e.dataset.tabProbe;
        });
        if (at === null) continue;
        if (at === first) break;
        first ??= at;
        const name = (await focusedName(page)).trim();
        const info = await focusInfo(page);
        names.push(`${info.tag}.${info.cls}: ${name}`);
        assert.notEqual(name, '', `Tab stop ${info.tag}.${info.cls} has no accessible name`);
      }
      assert.ok(names.length >= 6, `Tab stops: ${names.join(' | ')}`);
      assert.ok(names.some((n) => n.includes('chat-input')), 'the message box is reachable with Tab');
      // A fresh window: the first Tab stop, then Enter.
      await page.reload({ waitUntil: 'load' });
      await waitConnected(page);
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await until(async () => JSON.parse(await stored(page)).length === 0, { what: 'the clear' });
      await shot(page, `${lang}-cleared-undo-offer`);
      await clickUndo(page, lang);
      assert.equal(await stored(page), before, 'storage restored exactly');
      await page.waitForFunction(() => document.querySelectorAll('.message-list [data-testid="message"]').length === 13, { timeout: 5000 });
    });
  });

  test(`${lang}: Ctrl+N in the message box clears, Undo brings it back; Escape keeps unsaved memory and settings edits until the user discards them`, async () => {
    await withApp(lang, async (page) => {
      const before = await stored(page);
      await page.focus('textarea.chat-input');
      await page.keyboard.type('half typed');
      await page.keyboard.down('Control');
      await page.keyboard.press('n');
      await page.keyboard.up('Control');
      await until(async () => JSON.parse(await stored(page)).length === 0, { what: 'the clear' });
      await clickUndo(page, lang);
      assert.equal(await stored(page), before, 'storage restored exactly');

      // Memory: Escape in the editor asks; "Keep editing" keeps the text.
      await page.evaluate(() => document.querySelectorAll('.footer-btn')[1].click());
      await page.waitForSelector('.memory-edit', { timeout: 10000 });
      await page.click('.memory-edit');
      await page.waitForSelector('.memory-editor');
      await page.keyboard.type('likes long walks');
      await page.keyboard.press('Escape');
      let q = await appDialog(page);
      assert.equal(q.text, TEXTS[lang].unsaved);
      await shot(page, `${lang}-memory-unsaved-question`);
      // The question holds the focus too.
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        assert.equal((await focusInfo(page)).inDialog, true, 'focus stays in the question');
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector('.app-dialog', { hidden: true });
      assert.equal(await page.$eval('.memory-editor', (e) => e.value), 'likes long walks');
      await page.keyboard.press('Escape');
      await appDialog(page);
      await page.$$eval('.app-dialog-primary', (b) => b[0].click());
      // "Discard" from the editor's Escape leaves the editor, not the view.
      await page.waitForSelector('.memory-editor', { hidden: true });
      assert.ok(await page.$('.memory-panel'), 'the memory view stays');
      assert.equal(await page.evaluate(() => document.activeElement?.matches('.memory-edit')), true, 'focus on Edit');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.memory-panel', { hidden: true });

      // Settings: a typed API key is not dropped by Escape or the close button.
      await page.evaluate(() => document.querySelectorAll('.footer-btn')[2].click());
      await page.waitForSelector('.settings-panel');
      await page.evaluate(() => document.querySelectorAll('.settings-submode')[1].click());
      await page.waitForSelector('.settings-apikey');
      await page.type('.settings-apikey', 'sk-typed-not-saved');
      await page.keyboard.press('Escape');
      q = await appDialog(page);
      assert.equal(q.text, TEXTS[lang].unsaved);
      await page.$$eval('.app-dialog-secondary', (b) => b[0].click());
      await page.waitForSelector('.app-dialog', { hidden: true });
      assert.equal(await page.$eval('.settings-apikey', (e) => e.value), 'sk-typed-not-saved');
      await page.click('.settings-close');
      await appDialog(page);
      await shot(page, `${lang}-settings-unsaved-question`);
      await page.$$eval('.app-dialog-primary', (b) => b[0].click());
      await page.waitForSelector('.settings-panel', { hidden: true });
      await page.evaluate(() => document.querySelectorAll('.footer-btn')[2].click());
      await page.waitForSelector('.settings-panel');
      assert.equal(await page.$('.settings-apikey'), null, 'the discarded edits are gone');
    });
  });

  test(`${lang}: the vault prompt holds the focus, nothing behind it can be used, and dismissing it ends the waiting reply`, async () => {
    await withApp(lang, async (page) => {
      await sendChat(page, VAULT_ASK);
      await page.waitForSelector('.vault-dialog', { timeout: 10000 });
      assert.equal(await page.evaluate(() => document.activeElement?.matches('.vault-dialog input')), true, 'focus in the password field');
      for (let i = 0; i < 8; i++) {
        if (i % 3 === 2) await page.keyboard.down('Shift');
        await page.keyboard.press('Tab');
        if (i % 3 === 2) await page.keyboard.up('Shift');
        assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.vault-dialog')), true, `Tab ${i} left the dialog`);
      }
      // Focus put on the Clear button behind it comes back; Enter clears nothing.
      await page.focus('.vault-dialog input');
      await page.evaluate(() => document.querySelector('.btn-new-chat').focus());
      assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.vault-dialog')), true);
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.querySelector('.sidebar').closest('[inert]') !== null), true, 'the sidebar is inert');
      // A click on it lands on the dialog's backdrop, never on the button.
      const hit = await page.evaluate(() => {
        const r = document.querySelector('.btn-new-chat').getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.className ?? '';
      });
      assert.doesNotMatch(hit, /btn-new-chat/);
      assert.equal(JSON.parse(await stored(page)).length, 14, 'nothing cleared (the 13 stored and the question)');
      await shot(page, `${lang}-vault-prompt`);
      assert.ok(await page.$('.btn-stop'), 'the reply waits');
      await page.focus('.vault-dialog input');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.vault-dialog', { hidden: true });
      await page.waitForSelector('[data-testid="streaming"]', { hidden: true, timeout: 5000 });
      assert.equal(await page.$('.btn-stop'), null, 'no Stop left');
      assert.equal(await page.evaluate(() => document.activeElement?.matches('textarea.chat-input')), true, 'focus back in the message box');
      await until(() => behaviour.framesOfType('chat.stop').length > 0, { what: 'the stop sent to the service' });
      await sendChat(page, 'after the vault');
      await page.waitForFunction(() => document.querySelector('.message-list').textContent.includes('You said: after the vault'), { timeout: 10000 });

      // The problem report: focus in the description, held inside, back to its button.
      await page.evaluate(() => document.querySelectorAll('.footer-btn')[2].click());
      await page.waitForSelector('.settings-complaint-row');
      await page.focus('.settings-complaint-row');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.complaint-dialog');
      assert.equal(await page.evaluate(() => document.activeElement?.matches('.complaint-description')), true, 'focus in the description');
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press('Tab');
        assert.equal((await focusInfo(page)).inDialog, true, 'focus stays in the report');
      }
      await shot(page, `${lang}-complaint`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.complaint-dialog', { hidden: true });
      assert.equal(await page.evaluate(() => document.activeElement?.matches('.settings-complaint-row')), true, 'focus back on its button');
      // The personalization switch: named, and it keeps the focus after a change.
      await page.focus('.settings-switch');
      const was = await page.$eval('.settings-switch', (e) => e.getAttribute('aria-checked'));
      await page.keyboard.press('Space');
      await page.waitForFunction((w) => document.querySelector('.settings-switch').getAttribute('aria-checked') !== w, { timeout: 5000 }, was);
      assert.equal(await page.evaluate(() => document.activeElement?.matches('.settings-switch')), true, 'the switch keeps the focus');
      assert.notEqual((await focusedName(page)).trim(), '');
    });
  });

  test(`${lang}: a table keeps words whole at 480, 800 and 1600 px; a reply cut by a lost link keeps its mark`, async () => {
    await withApp(lang, async (page) => {
      await sendChat(page, 'TABLE');
      await page.waitForSelector('.message-assistant table', { timeout: 10000 });
      await page.waitForSelector('[data-testid="streaming"]', { hidden: true, timeout: 10000 });
      const cdp = await page.createCDPSession();
      try {
        for (const width of [480, 800, 1600]) {
          await cdp.send('Emulation.setDeviceMetricsOverride', { width, height: 800, deviceScaleFactor: 1, mobile: false });
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const r = await page.evaluate((words) => {
            const table = [...document.querySelectorAll('.message-assistant table')].at(-1);
            table.scrollIntoView();
            const broken = [];
            for (const cell of table.querySelectorAll('th, td')) {
              const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
              for (let n = walker.nextNode(); n; n = walker.nextNode()) {
                for (const m of n.textContent.matchAll(/\S+/g)) {
                  if (m[0].length > 24) continue;
                  const range = document.createRange();
                  range.setStart(n, m.index);
                  range.setEnd(n, m.index + m[0].length);
                  const tops = new Set([...range.getClientRects()].map((q) => Math.round(q.top)));
                  if (tops.size > 1) broken.push(m[0]);
                }
              }
            }
            const list = document.querySelector('.message-list');
            return {
              broken,
              shown: words.filter((w) => table.textContent.includes(w)).length,
              listOverflow: list.scrollWidth - list.clientWidth,
              tableScrolls: table.parentElement.scrollWidth > table.parentElement.clientWidth,
              tableOverflow: getComputedStyle(table.parentElement).overflowX,
              // Rows stay short: prose wraps at the column's limit, not word by word.
              tallestRow: Math.max(...[...table.rows].map((row) => row.getBoundingClientRect().height)),
            };
          }, TABLE_WORDS);
          await shot(page, `${lang}-table-${width}`);
          assert.deepEqual(r.broken, [], `words broken inside at ${width} px`);
          assert.equal(r.shown, TABLE_WORDS.length);
          assert.ok(r.listOverflow <= 0, `the message list scrolls sideways by ${r.listOverflow}px at ${width} px`);
          assert.equal(r.tableOverflow, 'auto');
          if (width === 480) assert.equal(r.tableScrolls, true, 'at 480 px the table scrolls sideways');
          assert.ok(r.tallestRow < 200, `a row ${r.tallestRow}px tall at ${width} px`);
        }
      } finally {
        await cdp.send('Emulation.clearDeviceMetricsOverride').catch(() => {});
        await cdp.detach().catch(() => {});
      }

      await sendChat(page, 'CUT');
      await page.waitForSelector('.message-interrupted', { timeout: 10000 });
      const mark = () => page.$$eval('.message-interrupted', (l) => l.map((e) => [e.closest('.message-content').textContent.includes('Half a reply that never ends'), e.textContent]));
      assert.deepEqual(await mark(), [[true, TEXTS[lang].interrupted]]);
      await waitConnected(page);
      await shot(page, `${lang}-interrupted`);
      await sendChat(page, 'next question');
      await page.waitForFunction(() => document.querySelector('.message-list').textContent.includes('You said: next question'), { timeout: 10000 });
      await page.waitForSelector('[data-testid="streaming"]', { hidden: true, timeout: 10000 });
      assert.deepEqual(await mark(), [[true, TEXTS[lang].interrupted]], 'the cut reply stays after the next reply');
      await page.reload({ waitUntil: 'load' });
      await page.waitForSelector('.message-interrupted', { timeout: 20000 });
      assert.deepEqual(await mark(), [[true, TEXTS[lang].interrupted]], 'and after a restart of the page');
    });
  });
}
