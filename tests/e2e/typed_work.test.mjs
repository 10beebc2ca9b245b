// Typed work is never lost, and the keyboard reaches everything: the real
// app against the fake service, in English and in Chinese. Ctrl+N over an
// unsaved memory edit answered "Keep editing" (nothing cleared, 11 s later
// too) and "Discard"; the chat draft through Settings, Memory and Skills;
// Escape in every form with typed text; the native Quit over an unsaved
// edit; Tab to a skill card and to a reply's attachment card, Enter on each;
// where the focus goes after copies, Undo and view changes; a link lost
// before the first chunk stores nothing. Screenshots of the questions at
// 480 and 1600 px go to build/test-results/typed-work/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir } from './lib/app.mjs';
import { startFakeService } from '../fake-service/service.mjs';
import { addPageBehaviour } from './lib/page_service.mjs';
import { CONVERSATION_ID, appDialog, openSignedIn, sendChat, until, waitConnected } from './lib/signed_in.mjs';

const MESSAGES_KEY = `kestrum-messages-${CONVERSATION_ID}`;
const STORED = [
  { id: 'm0', role: 'user', content: 'first question' },
  { id: 'm1', role: 'assistant', content: 'first answer\n\n```js\nconst x = 1;\n```' },
  { id: 'm2', role: 'user', content: 'second question' },
  { id: 'm3', role: 'assistant', content: 'second answer' },
];
const TEXTS = {
  en: { unsaved: 'You have changes that are not saved. Discard them?', keep: 'Keep editing', discard: 'Discard', saved: /^Saved to .*report\.txt$/ },
  zh: { unsaved: '有尚未保存的修改，要放弃吗？', keep: '继续编辑', discard: '放弃修改', saved: /^Saved to .*report\.txt$/ },
};

const shots = () => join(buildDir(), 'test-results', 'typed-work');
let service;
let behaviour;

before(async () => {
  mkdirSync(shots(), { recursive: true });
  service = await startFakeService();
  behaviour = addPageBehaviour(service, { chunkDelayMs: 40 });
  // A later handler replaces the page behaviour's own.
  service.onMessage('chat.send', (frame, session) => {
    const text = String(frame.payload?.content ?? '');
    // The link goes before any text of the reply.
    if (text === 'CUT-AT-ONCE') return setTimeout(() => session.close(1001, 'going away'), 50);
    const done = text === 'FILE' ? { attachments: [{ type: 'file', url: '/files/report.txt', name: 'report.txt', size: 2048, mimeType: 'text/plain' }] } : {};
    session.data.streamTimer = setTimeout(() => {
      session.send('chat.chunk', { delta: `You said: ${text}` });
      session.data.streamTimer = setTimeout(() => session.send('chat.done', { fullContent: `You said: ${text}`, skillsInvoked: [], ...done }), 40);
    }, 40);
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
    await fn(app.page, app);
    assert.deepEqual(errors, [], 'page errors');
  } finally {
    await app.close();
  }
}

const stored = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '[]'), MESSAGES_KEY);
const footer = (page, i) => page.evaluate((i) => document.querySelectorAll('.footer-btn')[i].click(), i);
const focused = (page, selector) => page.evaluate((s) => !!document.activeElement?.matches(s), selector);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function shotAt(page, name) {
  const cdp = await page.createCDPSession();
  try {
    for (const width of [480, 1600]) {
      await cdp.send('Emulation.setDeviceMetricsOverride', { width, height: 800, deviceScaleFactor: 1, mobile: false });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: join(shots(), `${name}-${width}.png`) });
      // The question's buttons stay whole and inside the window.
      const cut = await page.$$eval('.app-dialog-btn', (l) => l.filter((b) => b.getBoundingClientRect().right > innerWidth || b.scrollWidth > b.clientWidth + 1).length);
      assert.equal(cut, 0, `a question button is cut off at ${width} px`);
    }
  } finally {
    await cdp.send('Emulation.clearDeviceMetricsOverride').catch(() => {});
    await cdp.detach().catch(() => {});
  }
}

/** The unsaved-edits question is up, with "Keep editing" focused. */
async function question(page, lang) {
  const q = await appDialog(page);
  assert.deepEqual(q, { kind: 'confirm', text: TEXTS[lang].unsaved });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), TEXTS[lang].keep, 'the safe answer has the focus');
}
const keep = async (page) => {
  // Enter gives the focused, safe answer.
  await page.keyboard.press('Enter');
  await page.waitForSelector('.app-dialog', { hidden: true, timeout: 5000 });
};
const discard = async (page) => {
  await page.click('.app-dialog-primary');
  await page.waitForSelector('.app-dialog', { hidden: true, timeout: 5000 });
};

for (const lang of ['en', 'zh']) {
  test(`${lang}: Ctrl+N over an unsaved memory edit asks first; "Keep editing" changes nothing, also 11 s later; "Discard" clears with Undo`, async () => {
    await withApp(lang, async (page) => {
      const before = await stored(page);
      assert.equal(before.length, 4);
      await footer(page, 1);
      await page.waitForSelector('.memory-edit', { timeout: 10000 });
      await page.click('.memory-edit');
      await page.waitForSelector('.memory-editor');
      await page.keyboard.type('likes tea');
      await page.keyboard.down('Control');
      await page.keyboard.press('n');
      await page.keyboard.up('Control');
      await question(page, lang);
      assert.deepEqual(await stored(page), before, 'nothing cleared before the answer');
      assert.equal(await page.$('[data-testid="undo-notice"]'), null);
      await shotAt(page, `${lang}-ctrl-n-question`);
      await keep(page);
      await pause(11_000);
      assert.deepEqual(await stored(page), before, 'nothing cleared 11 s after "Keep editing"');
      assert.equal(await page.$eval('.memory-editor', (e) => e.value), 'likes tea');
      assert.equal(await page.$('[data-testid="undo-notice"]'), null);

      await page.focus('.memory-editor');
      await page.keyboard.down('Control');
      await page.keyboard.press('n');
      await page.keyboard.up('Control');
      await question(page, lang);
      await discard(page);
      await page.waitForSelector('.memory-panel', { hidden: true });
      await until(async () => (await stored(page)).length === 0, { what: 'the clear' });
      await page.waitForSelector('[data-testid="undo-notice"]', { timeout: 5000 });
      await page.focus('.undo-notice-undo');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid="undo-notice"]', { hidden: true, timeout: 5000 });
      assert.deepEqual(await stored(page), before, 'Undo brings the chat back');
      assert.equal(await focused(page, 'textarea.chat-input'), true, 'after Undo the message box has the focus');
    });
  });

  test(`${lang}: the draft outlives every view; Escape in every form with typed text asks; Quit over an unsaved edit asks`, async () => {
    // An installed skill, with configuration fields.
    service.state.skills[1].installed = true;
    service.state.skills[1].installedAgents = { builtin: true };
    await withApp(lang, async (page, app) => {
      await page.focus('textarea.chat-input');
      await page.keyboard.type('a draft in progress');
      for (const [i, view] of [[2, '.settings-panel'], [1, '.memory-panel'], [0, '.skills-panel']]) {
        await footer(page, i);
        await page.waitForSelector(view);
        // The opened view has the focus, on its heading.
        await page.waitForFunction((v) => document.activeElement?.closest(v) && document.activeElement.matches('h2, [role="heading"]'), { timeout: 5000 }, view);
        await page.keyboard.press('Escape');
        await page.waitForSelector(view, { hidden: true });
        await page.waitForFunction(() => document.activeElement?.matches('textarea.chat-input'), { timeout: 5000 });
        assert.equal(await page.$eval('textarea.chat-input', (e) => e.value), 'a draft in progress', `the draft after ${view}`);
      }

      // A skill's configuration: Escape (which would close the skills view) asks.
      await footer(page, 0);
      await page.waitForSelector('.skill-card');
      await page.evaluate(() => [...document.querySelectorAll('.skill-card')].find((c) => c.textContent.includes('file-organizer')).click());
      await page.waitForSelector('.skill-config-field input[data-key="folder"]', { timeout: 10000 });
      await page.click('.skill-config-field input[data-key="folder"]', { clickCount: 3 });
      await page.keyboard.type('~/Typed');
      await page.keyboard.press('Escape');
      await question(page, lang);
      await keep(page);
      assert.equal(await page.$eval('input[data-key="folder"]', (e) => e.value), '~/Typed');
      await page.click('.skill-detail-back');
      await question(page, lang);
      await discard(page);
      await page.waitForSelector('.skills-add-btn');

      // The three Add Skill forms.
      await page.click('.skills-add-btn');
      for (const [i, field] of [[0, '.register-skill-form input'], [1, '.skill-md-content'], [2, '.skill-generate-description']]) {
        await page.waitForSelector('.add-skill-option-card');
        await page.evaluate((i) => document.querySelectorAll('.add-skill-option-card')[i].click(), i);
        await page.waitForSelector(field);
        await page.focus(field);
        await page.keyboard.type('typed by hand');
        await page.keyboard.press('Escape');
        await question(page, lang);
        if (i === 0) await shotAt(page, `${lang}-add-skill-question`);
        await keep(page);
        assert.equal(await page.$eval(field, (e) => e.value), 'typed by hand');
        await page.keyboard.press('Escape');
        await question(page, lang);
        await discard(page);
      }
      await page.waitForSelector('.add-skill-option-card');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.add-skill-option-card', { hidden: true });
      await page.keyboard.press('Escape');
      await page.waitForSelector('.skills-panel', { hidden: true });

      // The problem report.
      await footer(page, 2);
      await page.waitForSelector('.settings-complaint-row');
      await page.click('.settings-complaint-row');
      await page.waitForSelector('.complaint-description');
      await page.keyboard.type('something is wrong');
      await page.keyboard.press('Escape');
      await question(page, lang);
      await keep(page);
      assert.equal(await page.$eval('.complaint-description', (e) => e.value), 'something is wrong');

      // Quit asks too: the tray's and the menu's Quit run this question of
      // the page's (the shell's tests drive those; the web engine's keys do
      // not reach the window's shortcuts). "Keep editing" keeps the app
      // running with the text.
      await page.evaluate(() => document.querySelector('.complaint-description').focus());
      assert.equal(await page.evaluate(() => window.kestrumQuitRequested()), true, 'the page asks');
      await question(page, lang);
      await keep(page);
      await pause(1000);
      assert.equal(app.child.exitCode, null, 'the app keeps running');
      assert.equal(await page.$eval('.complaint-description', (e) => e.value), 'something is wrong');
    });
  });

  test(`${lang}: Tab reaches a skill card and a reply's attachment card, Enter opens and downloads; focus stays after copies; a link lost before any text stores nothing`, async () => {
    await withApp(lang, async (page) => {
      // From the sidebar's Skills button, Tab reaches the first skill card.
      await page.focus('.footer-btn');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.skill-card');
      let reached = false;
      for (let i = 0; i < 60 && !reached; i++) {
        await page.keyboard.press('Tab');
        reached = await focused(page, '.skill-card');
      }
      assert.ok(reached, 'Tab reaches a skill card');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.skill-detail-panel');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.skills-panel', { hidden: true });

      // A reply's attachment card: Shift+Tab from the message box reaches it.
      await sendChat(page, 'FILE');
      await page.waitForSelector('.attachment-file-card', { timeout: 10000 });
      await page.waitForSelector('[data-testid="streaming"]', { hidden: true, timeout: 10000 });
      await page.focus('textarea.chat-input');
      reached = false;
      for (let i = 0; i < 30 && !reached; i++) {
        await page.keyboard.down('Shift');
        await page.keyboard.press('Tab');
        await page.keyboard.up('Shift');
        reached = await focused(page, '.attachment-file-card');
      }
      assert.ok(reached, 'Shift+Tab reaches the attachment card');
      await page.keyboard.press('Enter');
      const notice = await appDialog(page, 15000);
      assert.match(notice.text, TEXTS[lang].saved);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.app-dialog', { hidden: true });
      assert.equal(await focused(page, '.attachment-file-card'), true, 'the focus is back on the card');

      // Copy of a code block and of a message keep the focus on the button.
      for (const button of ['.code-block-copy', '.message-assistant .message-action-btn']) {
        await page.focus(button);
        await page.keyboard.press('Enter');
        await pause(200);
        assert.equal(await focused(page, button), true, `the focus stays on ${button}`);
      }

      // A link lost before any text of the reply: nothing is stored, and
      // the next message's history holds no empty answer.
      const count = (await stored(page)).length;
      await sendChat(page, 'CUT-AT-ONCE');
      await until(async () => (await page.$('[data-testid="streaming"]')) === null, { what: 'the waiting bubble to go' });
      await waitConnected(page);
      assert.equal(await page.$('.message-interrupted'), null, 'no cut mark without text');
      const after = await stored(page);
      assert.deepEqual(after.slice(count).map((m) => [m.role, m.content]), [['user', 'CUT-AT-ONCE']]);
      await sendChat(page, 'once more');
      await page.waitForFunction(() => document.querySelector('.message-list').textContent.includes('You said: once more'), { timeout: 10000 });
      const history = behaviour.framesOfType('chat.send').at(-1).payload.history;
      assert.deepEqual(history.filter((h) => h.content === ''), [], 'no empty answer in the history');
      assert.equal(history.at(-1).content, 'CUT-AT-ONCE');
    });
  });
}
