// The page as a user meets it: one walk through the real app against the
// fake service, in Chinese and then in English. The app finds the service
// through KESTRUM_SERVER_URL, as a developer trying it would. The walk fails
// on any page console error, any built-in JavaScript dialog, any visible
// control in the browser's own look, sideways overflow of the message list
// and any element covering a message; every view is also laid out at a
// narrow, a middle and a wide window (journey_checks.mjs). Escape is pressed
// in every dialog, the link is lost in the middle of a reply (which stays,
// marked as cut), and very long unbroken messages are sent. It saves a screenshot of every view (and of
// each width) under build/test-results/journey/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, launchApp } from './lib/app.mjs';
import { startFakeService } from '../fake-service/service.mjs';
import { addPageBehaviour, PAGE_USER } from './lib/page_service.mjs';
import { signIn } from './lib/page_sign_in.mjs';
import { appDialog, sendChat } from './lib/signed_in.mjs';
import { inspectView } from './lib/journey_checks.mjs';

const STOPPED_PIECES = ['chunk0 ', 'chunk1 ', 'chunk2 ', 'chunk3 ', 'chunk4 ', 'chunk5 '];
const VAULT_ASK = '打开秘洞';
const WRONG_VAULT_PASSWORD = 'wrong-pw';
const INTERRUPTED = { zh: '回复已中断：连接已断开。', en: 'Reply interrupted: the connection was lost.' };
const OFFLINE_PLACEHOLDER = { zh: '未连接，正在重新连接…', en: 'Offline: reconnecting…' };
const PERSONALIZATION_FAILED = { zh: '设置失败，请检查网络后重试', en: 'Update failed, please check your network and try again' };

let service;
let deadAgentUrl;
let page;
let app;
const problems = [];
const consoleErrors = [];
const builtinDialogs = [];

function serviceBehaviour(svc) {
  const page = addPageBehaviour(svc, { chunkDelayMs: 60 });
  svc.state.changelog = 'post';
  svc.state.vaultSet = false;
  const entry = {
    version: '3.0.11',
    changelog: { zh: ['更快的回复', { title: '新的技能库', detail: '按类别浏览' }], en: ['Faster replies', { title: 'New skill library', detail: 'Browse by category' }] },
    tarvel_message: { zh: '这次更新让我更懂你啦', en: 'This update helps me understand you better' },
  };
  svc.route('GET', '/api/changelog', (req, res) => {
    const mode = svc.state.changelog;
    const body = JSON.stringify({ versions: mode ? [entry] : [], should_show_pre: mode === 'pre', should_show_post: mode === 'post', latest_version: '3.0.11' });
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(body);
  });
  svc.route('POST', '/api/changelog/ack', (req, res, body) => {
    const { mode } = JSON.parse(body.toString() || '{}');
    svc.state.changelog = mode === 'post' ? 'pre' : null;
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end('{"ok":true}');
  });
  // While the link is "down" the service closes every new connection at once.
  svc.state.linkDown = false;
  svc.onMessage('connect', (frame, session) => {
    if (svc.state.linkDown) return session.close(1001, 'going away');
    session.send('connected', { sessionId: `sess-journey-${Date.now()}`, skills: [] });
  });
  // The personalization switch can be refused without a reason.
  svc.state.personalizationRefused = false;
  let personalization = true;
  svc.route('PUT', '/api/user/settings/personalization', (req, res, body) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    if (svc.state.personalizationRefused) return res.end('{"ok":false}');
    personalization = JSON.parse(body.toString() || '{}').enabled === true;
    res.end(JSON.stringify({ ok: true, enabled: personalization }));
  });
  svc.route('GET', '/files/journey.txt', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('journey file\n');
  });

  const stream = (session, pieces, done = {}) => {
    let i = 0;
    const next = () => {
      if (session.ws.readyState !== 1) return;
      if (i < pieces.length) {
        session.send('chat.chunk', { delta: pieces[i++] });
        session.data.streamTimer = setTimeout(next, session.data.slow ? 250 : 60);
      } else {
        session.send('chat.done', { fullContent: pieces.join(''), skillsInvoked: [], ...done });
      }
    };
    session.data.streamTimer = setTimeout(next, 60);
  };
  svc.onMessage('chat.send', (frame, session) => {
    const text = String(frame.payload?.content ?? '');
    session.data.slow = false;
    if (text === VAULT_ASK) {
      // The server asks for the password and sends no reply of its own.
      session.send('vault.password.request', { isFirstTime: !svc.state.vaultSet });
      return;
    }
    if (text === 'STOP-ME') {
      session.data.slow = true;
      session.data.stoppable = true;
      return stream(session, STOPPED_PIECES);
    }
    if (text === 'CUT') {
      // Half a reply, then the service goes away and stays away.
      session.send('chat.chunk', { delta: 'Half a reply ' });
      session.data.streamTimer = setTimeout(() => {
        session.send('chat.chunk', { delta: 'that never ends' });
        svc.state.linkDown = true;
        setTimeout(() => session.close(1001, 'going away'), 150);
      }, 150);
      return;
    }
    if (text === 'WIDTH') {
      session.data.slow = true;
      // A reply shorter than the labels a finished reply carries.
      return stream(session, ['Fi', 'ne.']);
    }
    if (text === 'FILE') {
      return stream(session, ['Here is ', 'your file.'], {
        attachments: [{ type: 'file', url: '/files/journey.txt', name: 'journey.txt', size: 2048, mimeType: 'text/plain' }],
      });
    }
    const echo = text.length > 200 ? `You said ${text.length} characters: ${text.slice(0, 6000)}` : `You said: ${text}`;
    stream(session, [echo.slice(0, 20), echo.slice(20)]);
  });
  svc.onMessage('chat.stop', (frame, session) => {
    clearTimeout(session.data.streamTimer);
    if (!session.data.stoppable) return;
    session.data.stoppable = false;
    // A chunk already on its way, then the end of the stopped reply.
    session.send('chat.chunk', { delta: 'LATE-CHUNK' });
    session.send('chat.done', { fullContent: STOPPED_PIECES.join('') + 'LATE-CHUNK', skillsInvoked: [] });
  });
  svc.onMessage('vault.password', (frame, session) => {
    if (frame.payload?.password === WRONG_VAULT_PASSWORD) {
      session.send('error', { code: 'VAULT_WRONG_PASSWORD', message: '密码错误' });
      return;
    }
    svc.state.vaultSet = true;
    session.send('vault.unlocked', { message: '秘洞已开启' });
  });
  return page;
}

before(async () => {
  service = await startFakeService();
  deadAgentUrl = `http://127.0.0.1:${await freePort()}`;
  serviceBehaviour(service);
  app = await launchApp({ env: { KESTRUM_SERVER_URL: `${service.wsUrl}/ws` } });
  page = app.page;
  mkdirSync(join(app.home, 'Downloads'), { recursive: true });
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    // The unreachable agent of the link-error step is expected to fail.
    // (Something else on this machine may have taken its port since: then
    // the engine reports the refused answer, naming the address.)
    if ((m.location()?.url ?? '').startsWith(deadAgentUrl) || m.text().includes(deadAgentUrl)) return;
    consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(`page error: ${e.message}`));
  page.on('dialog', (d) => {
    builtinDialogs.push(`${d.type()}: ${d.message()}`);
    d.dismiss().catch(() => {});
  });
  // Built-in dialogs are recorded, never answered by the engine's own window.
  await page.evaluateOnNewDocument(() => {
    for (const kind of ['alert', 'confirm', 'prompt']) {
      window[kind] = (m) => {
        console.error(`built-in ${kind}: ${m}`);
        return kind === 'prompt' ? null : false;
      };
    }
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });
});

after(async () => {
  await app?.close();
  await service?.close();
});

const clickText = async (selector, text) => {
  await page.waitForFunction(
    (s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)),
    { timeout: 10000 },
    selector,
    text,
  );
  await page.evaluate(
    (s, t) => [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t)).click(),
    selector,
    text,
  );
};
const footer = (i) => page.evaluate((i) => document.querySelectorAll('.footer-btn')[i].click(), i);
const replyDone = () => page.waitForSelector('[data-testid="streaming"]', { hidden: true, timeout: 15000 });
const listText = () => page.$eval('.message-list', (e) => e.textContent);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Puts text into the chat box the way typing would, then presses Enter. */
async function sendLong(text) {
  await page.evaluate((t) => {
    const box = document.querySelector('textarea.chat-input');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, t);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  await page.focus('textarea.chat-input');
  await page.keyboard.press('Enter');
}

async function changelogDialogs(lang) {
  await page.waitForSelector('.changelog-dialog', { timeout: 15000 });
  await inspectView(page, lang, 'changelog-post', problems);
  await page.click('.changelog-btn-primary');
  await page.waitForFunction(() => document.querySelector('.changelog-btn-primary')?.textContent.match(/立即更新|Update Now/), { timeout: 10000 });
  await inspectView(page, lang, 'changelog-pre', problems);
  await page.click('.changelog-btn-text');
  await page.waitForSelector('.changelog-dialog', { hidden: true });
  // Later page loads find nothing new.
  service.state.changelog = null;
}

async function vaultRound(lang, setUp) {
  await sendChat(page, VAULT_ASK);
  await page.waitForSelector('.vault-dialog', { timeout: 10000 });
  await inspectView(page, lang, setUp ? 'vault-setup' : 'vault-unlock', problems);
  const inputs = await page.$$('.vault-dialog input');
  assert.equal(inputs.length, setUp ? 2 : 1);
  if (!setUp) {
    // A refused password is selected, so the next one typed replaces it.
    await inputs[0].type(WRONG_VAULT_PASSWORD);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.vault-error', { timeout: 10000 });
    const field = await page.$eval('.vault-dialog input', (e) => [document.activeElement === e, e.selectionStart, e.selectionEnd]);
    assert.deepEqual(field, [true, 0, WRONG_VAULT_PASSWORD.length], 'the refused password is selected for retyping');
    await inspectView(page, lang, 'vault-wrong-password', problems);
  }
  for (const input of inputs) await input.type('abcd1234');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.private-mode-banner', { timeout: 10000 });
  // The unlock answered the waiting message: no waiting bubble, no Stop.
  await page.waitForSelector('[data-testid="streaming"]', { hidden: true, timeout: 5000 });
  assert.equal(await page.$('.btn-stop'), null);
  await sendChat(page, 'a private question');
  await replyDone();
  assert.match(await listText(), /a private question/);
  await inspectView(page, lang, 'vault-open', problems);
  service.broadcast('vault.locked', {});
  await page.waitForSelector('.private-mode-banner', { hidden: true, timeout: 10000 });
  assert.doesNotMatch(await listText(), /a private question/);
}

async function skillViews(lang) {
  // A draft in the message box outlives the views.
  await page.focus('textarea.chat-input');
  await page.keyboard.type('draft kept');
  await footer(0);
  await page.waitForSelector('.skill-card', { timeout: 10000 });
  await inspectView(page, lang, 'skills', problems);
  // The keyboard reaches a skill card; Enter opens its detail.
  let onCard = false;
  for (let i = 0; i < 60 && !onCard; i++) {
    await page.keyboard.press('Tab');
    onCard = await page.evaluate(() => document.activeElement?.matches('.skill-card') ?? false);
  }
  assert.ok(onCard, 'Tab reaches a skill card');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.skill-detail-panel');
  await page.waitForSelector('.skill-config-field', { timeout: 10000 }).catch(() => {});
  await inspectView(page, lang, 'skill-detail', problems);
  await page.click('.skill-detail-back');
  await page.waitForSelector('.skills-add-btn');
  await page.click('.skills-add-btn');
  await page.waitForSelector('.add-skill-option-card');
  await inspectView(page, lang, 'add-skill', problems);
  const focused = () => page.evaluate(() => document.activeElement?.className ?? '');
  // Escape in each add-skill dialog closes that dialog only, and the focus
  // goes back to the option that opened it.
  for (const [i, form] of ['http', 'md', 'generate'].entries()) {
    await page.evaluate((i) => document.querySelectorAll('.add-skill-option-card')[i].click(), i);
    await page.waitForFunction(() => !document.querySelector('.add-skill-option-card'));
    await inspectView(page, lang, `add-skill-${form}`, problems);
    if (form === 'generate') {
      await page.type('.register-skill-form textarea', 'a skill that sorts files');
      await page.click('.register-skill-submit');
      await page.waitForSelector('.skill-generate-preview', { timeout: 10000 });
      await inspectView(page, lang, 'add-skill-generate-preview', problems);
    }
    if (form === 'generate') {
      // Typed text is not thrown away unasked: "Keep editing" (the focused
      // answer) keeps the form, "Discard" leaves it.
      await page.keyboard.press('Escape');
      const q = await appDialog(page);
      assert.equal(q.kind, 'confirm');
      assert.equal(await page.evaluate(() => document.activeElement?.matches('.app-dialog-secondary')), true, 'the safe answer has the focus');
      await inspectView(page, lang, 'unsaved-question', problems);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.app-dialog', { hidden: true });
      assert.equal(await page.$eval('.register-skill-form textarea', (e) => e.value), 'a skill that sorts files');
      await page.keyboard.press('Escape');
      await appDialog(page);
      await page.click('.app-dialog-primary');
    } else {
      await page.keyboard.press('Escape');
    }
    await page.waitForSelector('.add-skill-option-card');
    assert.ok(await page.$('.skills-panel'), `Escape in the ${form} form leaves the skills view open`);
    assert.equal(await page.evaluate((i) => document.activeElement === document.querySelectorAll('.add-skill-option-card')[i], i), true, `the focus returns to the ${form} option`);
  }
  await page.keyboard.press('Escape');
  await page.waitForSelector('.add-skill-option-card', { hidden: true });
  assert.ok(await page.$('.skills-panel'), 'Escape in the add-skill menu leaves the skills view open');
  assert.match(await focused(), /skills-add-btn/, 'the focus returns to the add button');
  // With no dialog left, Escape closes the view.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.message-list');
  assert.equal(await page.$eval('textarea.chat-input', (e) => e.value), 'draft kept', 'the draft is still there');
  await page.$eval('textarea.chat-input', (e) => e.focus());
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  await page.click('.my-skills-btn');
  await page.waitForSelector('.active-skills-panel');
  await page.waitForSelector('.active-skills-loading', { hidden: true, timeout: 10000 });
  await inspectView(page, lang, 'active-skills', problems);
  await page.click('.active-skills-back');
  await page.waitForSelector('.message-list');
}

async function memoryView(lang, addition) {
  await footer(1);
  await page.waitForSelector('.memory-edit', { timeout: 10000 });
  await inspectView(page, lang, 'memory', problems);
  const before = await page.$eval('.memory-panel', (e) => e.querySelector('.memory-text')?.textContent ?? '');
  await page.click('.memory-edit');
  await page.waitForSelector('.memory-editor');
  // Typing goes after the text already there.
  await page.keyboard.type(addition);
  assert.equal(await page.$eval('.memory-editor', (e) => e.value), before + addition);
  await inspectView(page, lang, 'memory-edit', problems);
  await page.click('.memory-save');
  await page.waitForFunction((t) => document.querySelector('.memory-text')?.textContent.endsWith(t), { timeout: 10000 }, addition);
  await page.click('.memory-back');
  await page.waitForSelector('.message-list');
}

async function settingsViews(lang) {
  await footer(2);
  await page.waitForSelector('.settings-panel');
  await inspectView(page, lang, 'settings', problems);
  const active = () => page.$$eval('.settings-submode.active, .settings-lang.active', (l) => l.map((e) => e.textContent));
  await page.evaluate(() => document.querySelectorAll('.settings-submode')[1].click());
  await page.waitForSelector('.settings-apikey');
  assert.equal((await active()).length, 2, 'one model choice and one language are marked');
  await inspectView(page, lang, 'settings-byok', problems);
  await page.evaluate(() => document.querySelectorAll('.settings-submode')[0].click());
  await page.waitForSelector('.settings-model');
  // A refused personalization switch says so in the page's language.
  service.state.personalizationRefused = true;
  await page.click('.settings-switch');
  await page.waitForSelector('.settings-personalization-error', { timeout: 10000 });
  assert.equal(await page.$eval('.settings-personalization-error', (e) => e.textContent), PERSONALIZATION_FAILED[lang]);
  service.state.personalizationRefused = false;
  await inspectView(page, lang, 'settings-personalization-failed', problems);
  // The problem report closes with Escape; settings stay open.
  await page.click('.settings-complaint-row');
  await page.waitForSelector('.complaint-dialog');
  await inspectView(page, lang, 'complaint', problems);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.complaint-dialog', { hidden: true });
  assert.ok(await page.$('.settings-panel'), 'Escape in the problem report leaves settings open');
}

test('a user walks every view in both languages', async () => {
  // --- zh: sign-in, changelog, Today ---------------------------------------
  await page.waitForSelector('.login-screen', { timeout: 20000 });
  await inspectView(page, 'zh', 'login', problems);
  await signIn(page);
  await changelogDialogs('zh');
  await page.waitForSelector('.today-screen');
  await inspectView(page, 'zh', 'today', problems);
  await page.evaluate(() => [...document.querySelectorAll('.today-chip')].pop().click());
  await page.waitForSelector('.message-list');
  await page.waitForSelector('.status-indicator.connected', { timeout: 15000 });
  await inspectView(page, 'zh', 'chat-empty', problems);

  // --- send, stop with a late chunk, retry ----------------------------------
  await sendChat(page, 'hello');
  await replyDone();
  assert.match(await listText(), /You said: hello/);
  await sendChat(page, 'STOP-ME');
  await page.waitForFunction(() => document.querySelector('[data-testid="streaming"]')?.textContent.includes('chunk1'), { timeout: 10000 });
  await page.click('.btn-stop');
  await page.waitForSelector('[data-testid="streaming"]', { hidden: true });
  await pause(500); // the late chunk and done arrive meanwhile
  assert.equal(await page.$('[data-testid="streaming"]'), null, 'no ghost reply after Stop');
  assert.doesNotMatch(await listText(), /LATE-CHUNK/);
  const lastActions = () => page.$$eval('.message-assistant', (rows) => rows.at(-1).querySelectorAll('.message-action-btn').length);
  assert.equal(await lastActions(), 2, 'the stopped message offers Copy and Retry');
  assert.match(await listText(), /generation stopped/);
  await page.evaluate(() => [...document.querySelectorAll('.message-assistant')].at(-1).querySelectorAll('.message-action-btn')[1].click());
  await page.waitForSelector('[data-testid="streaming"]');
  await replyDone();
  assert.match(await listText(), /chunk5/);
  // The reply's bubble keeps its width when its stream ends.
  await sendChat(page, 'WIDTH');
  await page.waitForFunction(() => document.querySelector('[data-testid="streaming"]')?.textContent.includes('Fine.'), { timeout: 10000 });
  const streamedWidth = await page.$eval('[data-testid="streaming"] .message-content', (e) => e.getBoundingClientRect().width);
  await replyDone();
  const doneWidth = await page.$$eval('.message-assistant .message-content', (l) => l.at(-1).getBoundingClientRect().width);
  assert.ok(Math.abs(doneWidth - streamedWidth) <= 1, `the bubble's width went from ${streamedWidth} to ${doneWidth} px when the reply ended`);
  await inspectView(page, 'zh', 'chat', problems);

  // --- quote ------------------------------------------------------------------
  const firstUser = await page.$('.message-user .message-content');
  await firstUser.click({ button: 'right' });
  await page.waitForSelector('.context-menu');
  await inspectView(page, 'zh', 'context-menu', problems);
  await page.evaluate(() => document.querySelectorAll('.context-menu-item')[1].click());
  await page.waitForSelector('.quote-preview');
  await sendChat(page, 'quoted answer');
  await replyDone();
  const lastUser = await page.$$eval('.message-user .message-content', (l) => l.at(-1).textContent);
  assert.match(lastUser, /^> hello\s+quoted answer/);

  // --- attachment download (the app's own notice) ---------------------------
  await sendChat(page, 'FILE');
  await replyDone();
  await page.waitForSelector('.attachment-file-card');
  await page.click('.attachment-file-card');
  const notice = await appDialog(page, 15000);
  assert.equal(notice.kind, 'notice');
  assert.match(notice.text, /^Saved to .*journey\.txt$/);
  await inspectView(page, 'zh', 'notice', problems);
  // Escape closes the notice and nothing else.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.app-dialog', { hidden: true, timeout: 5000 });
  assert.ok(await page.$('.message-list'), 'the chat stays after the notice closes');

  // --- long text, pushes ------------------------------------------------------
  await sendLong('长消息 long words '.repeat(6000).slice(0, 100000));
  await replyDone();
  await sendLong('W'.repeat(4000));
  await replyDone();
  // Unbroken text wraps inside its bubble and inside a quote.
  await sendLong('X'.repeat(100000));
  await replyDone();
  await sendLong('Y'.repeat(3000));
  await replyDone();
  const longUser = (await page.$$('.message-user .message-content')).at(-1);
  await longUser.click({ button: 'right' });
  await page.waitForSelector('.context-menu');
  await page.evaluate(() => document.querySelectorAll('.context-menu-item')[1].click());
  await page.waitForSelector('.quote-preview');
  await inspectView(page, 'zh', 'quote-long', problems);
  await page.click('.quote-preview-close');
  await page.waitForSelector('.quote-preview', { hidden: true });
  service.broadcast('push.message', { content: { text: 'not text' }, source: 'agent' });
  service.broadcast('push.message', { content: '主动推送：记得喝水', source: 'agent' });
  await page.waitForFunction(() => document.querySelector('.message-list').textContent.includes('记得喝水'), { timeout: 10000 });
  assert.equal(await page.$$eval('.message-proactive', (l) => l.length), 1, 'a push without text shows no bubble');
  await inspectView(page, 'zh', 'chat-long', problems);
  await page.$eval('.message-list', (l) => l.scrollTo(0, 0));
  await pause(300);
  await inspectView(page, 'zh', 'chat-top', problems);

  // --- the link goes away in the middle of a reply ---------------------------
  await page.$eval('.message-list', (l) => l.scrollTo(0, l.scrollHeight));
  await sendChat(page, 'CUT');
  await page.waitForFunction(() => document.querySelector('[data-testid="streaming"]')?.textContent.includes('never ends'), { timeout: 10000 });
  await page.waitForFunction(() => document.querySelector('textarea.chat-input')?.disabled, { timeout: 10000 });
  assert.equal(await page.$('[data-testid="streaming"]'), null, 'a reply cut off by a lost link shows no typing cursor');
  assert.equal(await page.$eval('textarea.chat-input', (e) => e.placeholder), OFFLINE_PLACEHOLDER.zh);
  const cutReply = () =>
    page.$$eval('.message-interrupted', (l) => l.map((e) => [e.closest('.message-content').textContent.includes('Half a reply that never ends'), e.textContent]));
  assert.deepEqual(await cutReply(), [[true, INTERRUPTED.zh]], 'the cut reply is marked');
  await inspectView(page, 'zh', 'link-lost', problems);
  service.state.linkDown = false;
  await page.waitForSelector('.status-indicator.connected', { timeout: 15000 });
  assert.equal(await page.$eval('textarea.chat-input', (e) => e.disabled), false);
  await sendChat(page, 'after the cut');
  await replyDone();
  assert.deepEqual(await cutReply(), [[true, INTERRUPTED.zh]], 'the partial reply stays, marked, after the next reply');

  // --- vault, memory, skills, settings ---------------------------------------
  await vaultRound('zh', true);
  await vaultRound('zh', false);
  await memoryView('zh', ' 也喜欢跑步');
  await footer(0);
  await page.waitForSelector('.skill-card', { timeout: 10000 });
  await page.type('.skills-search-input', 'sorts');
  await page.waitForFunction(() => document.querySelectorAll('.skill-card').length === 1);
  await page.click('.skill-card .skill-install-btn');
  const question = await appDialog(page);
  assert.deepEqual(question, {
    kind: 'confirm',
    text: '"file-organizer" requires the following permissions:\n\nfilesystem, exec\n\nDo you want to install it?',
  });
  await inspectView(page, 'zh', 'skills-install-question', problems);
  // Escape answers the question (no install), leaves the library open and
  // gives the focus back to the install button.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.app-dialog', { hidden: true, timeout: 5000 });
  assert.ok(await page.$('.skills-panel'), 'Escape in the install question leaves the skills view open');
  assert.equal(await page.evaluate(() => document.activeElement?.matches('.skill-install-btn') ?? false), true, 'the focus returns to the install button');
  assert.equal(await page.$('.skill-card .skill-installed-badge'), null, 'nothing installed');
  await page.keyboard.press('Enter');
  await appDialog(page);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.skill-card .skill-installed-badge', { timeout: 10000 });
  await page.click('.skills-search-clear').catch(() => {});
  await page.click('.skills-back');
  await page.waitForSelector('.message-list');
  await skillViews('zh');
  await settingsViews('zh');
  await page.evaluate(() => [...document.querySelectorAll('.settings-lang')].find((b) => b.textContent === 'English').click());
  await page.click('.settings-save');
  await page.waitForFunction(() => document.querySelector('.settings-panel h2')?.textContent === 'Settings', { timeout: 5000 });

  // --- en: a new start shows the changelog again, then every view -----------
  service.state.changelog = 'post';
  await page.evaluate(() => localStorage.removeItem('kestrum-lastGreetingDate'));
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('.app', { timeout: 20000 });
  await changelogDialogs('en');
  await page.waitForSelector('.status-indicator.connected', { timeout: 15000 });
  await inspectView(page, 'en', 'chat', problems);
  await vaultRound('en', false);
  await memoryView('en', ' Also likes running');
  await skillViews('en');
  await settingsViews('en');
  await page.click('.settings-close');
  await page.click('.btn-new-chat');
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('.today-screen', { timeout: 20000 });
  await inspectView(page, 'en', 'today', problems);
  await page.evaluate(() => [...document.querySelectorAll('.today-chip')].pop().click());

  // --- agent-link error states -----------------------------------------------
  const withSettings = async (patch) => {
    await page.evaluate(
      (key, patch) => {
        const v = JSON.parse(localStorage.getItem(key));
        Object.assign(v.state, patch);
        localStorage.setItem(key, JSON.stringify(v));
      },
      `kestrum-settings-${PAGE_USER.userId}`,
      patch,
    );
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.app', { timeout: 20000 });
  };
  await withSettings({ mode: 'copaw', agentSubMode: 'direct', agentUrl: deadAgentUrl, localAgentAutoStart: false });
  await page.waitForFunction(() => document.querySelector('.status-bar')?.textContent.includes('CoPaw not reachable'), { timeout: 15000 });
  assert.equal(await page.$eval('textarea.chat-input', (e) => e.disabled), true, 'no typing while the link is down');
  assert.equal(await page.$eval('textarea.chat-input', (e) => e.placeholder), OFFLINE_PLACEHOLDER.en);
  await inspectView(page, 'en', 'agent-copaw-down', problems);
  await withSettings({ mode: 'openclaw', openclawSubMode: 'selfhosted', agentSubMode: 'direct', agentUrl: '', openclawUrl: '' });
  await page.waitForFunction(() => document.querySelector('.status-bar')?.textContent.includes('OpenClaw URL not configured'), { timeout: 15000 });
  await inspectView(page, 'en', 'agent-openclaw-unset', problems);
  await withSettings({ mode: 'builtin' });
  await page.waitForSelector('.status-indicator.connected', { timeout: 15000 });

  // --- sign out and in again: the own key comes back --------------------------
  await footer(2);
  await page.waitForSelector('.settings-logout');
  await page.evaluate(() => document.querySelectorAll('.settings-submode')[1].click());
  await page.waitForSelector('.settings-apikey');
  await page.type('.settings-apikey', 'sk-user-key');
  await page.click('.settings-save');
  await page.click('.settings-logout');
  await page.waitForSelector('.login-screen', { timeout: 10000 });
  await inspectView(page, 'en', 'login', problems);
  const connectsBefore = service.received.filter((r) => r.frame.type === 'connect').length;
  await signIn(page);
  await page.waitForSelector('.status-indicator.connected', { timeout: 15000 });
  assert.equal(await page.$('.settings-panel'), null, 'signing in again shows the chat, not the settings left open');
  assert.ok(await page.$('.message-list, .today-screen'), 'signing in again shows the chat');
  const connects = service.received.filter((r) => r.frame.type === 'connect').slice(connectsBefore);
  assert.equal(connects.at(-1)?.frame.payload?.apiKey, 'sk-user-key', 'the own key is used again after signing in');
  await footer(2);
  await page.waitForSelector('.settings-apikey');
  assert.equal(await page.$eval('.settings-apikey', (e) => e.value), 'sk-user-key');

  assert.deepEqual(builtinDialogs, [], 'built-in JavaScript dialogs');
  assert.deepEqual(consoleErrors, [], 'page console errors');
  assert.deepEqual(problems, [], `look and layout:\n${problems.join('\n')}`);
});
