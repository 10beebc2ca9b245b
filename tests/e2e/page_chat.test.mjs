// The page in the real app against a loopback fake service: sign in, connect,
// a streamed reply, stop mid-stream, the link dropped by the server and
// reopened by the page, and the conversation found again after a restart.
// Screenshots go to tests/e2e/screenshots/ (git-ignored).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, quitFromPage, repoRoot } from './lib/app.mjs';
import { startFakeService } from '../fake-service/service.mjs';
import { addPageBehaviour } from './lib/page_service.mjs';
import { signIn, usePageWith } from './lib/page_sign_in.mjs';

const shots = join(repoRoot, 'tests/e2e/screenshots');
mkdirSync(shots, { recursive: true });

const bodyText = (page) => page.evaluate(() => document.body.innerText);
const storedMessages = (page) =>
  page.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith('kestrum-messages-'))
      .flatMap((k) => JSON.parse(localStorage.getItem(k) || '[]')),
  );

async function clickButtonWithText(page, text) {
  const ok = await page.evaluate((t) => {
    // The innermost enabled element showing exactly this text (buttons, chips).
    const all = [...document.querySelectorAll('body *')].filter((x) => x.textContent.trim() === t && !x.disabled);
    const b = all[all.length - 1];
    if (b) b.click();
    return !!b;
  }, text);
  assert.ok(ok, `button "${text}" not found`);
}

async function typeMessage(page, text) {
  await page.waitForSelector('textarea:not([disabled])', { timeout: 15000 });
  await page.click('textarea');
  await page.type('textarea', text);
  await page.keyboard.press('Enter');
}

test('sign in, stream, stop, reconnect, restart', { timeout: 180000 }, async () => {
  const service = await startFakeService();
  const fake = addPageBehaviour(service, { chunkDelayMs: 300 });
  const home = mkdtempSync(join(tmpdir(), 'kestrum-page-e2e-'));
  let app;
  try {
    app = await launchApp({ home });
    const { page } = app;
    await page.evaluate(() => localStorage.clear());
    await usePageWith(app, service);
    await page.waitForSelector('.login-screen');
    await page.screenshot({ path: join(shots, 'page-sign-in.png') });

    // Sign in.
    await signIn(page);
    const login = service.requests.find((r) => r.url === '/auth/login');
    assert.deepEqual(JSON.parse(login.body.toString()), { phone: '13812345678', password: 'secret123' });

    // Connect with the token.
    await page.waitForSelector('.status-dot.connected', { timeout: 20000 });
    const connect = fake.framesOfType('connect').at(-1);
    assert.equal(connect.payload.authToken, 'tok-e2e');
    assert.equal(connect.payload.mode, 'builtin');

    // Today screen on the first visit of the day.
    await page.waitForSelector('.today-screen', { timeout: 10000 });
    await page.screenshot({ path: join(shots, 'page-today.png') });
    await clickButtonWithText(page, '随便聊聊'); // today.justChat in the default language
    await page.waitForSelector('.today-screen', { hidden: true });

    // A streamed reply grows and finishes.
    await typeMessage(page, 'Hello');
    await page.waitForFunction(() => document.body.innerText.includes('You said: '), { timeout: 15000 });
    const partial = await bodyText(page);
    assert.ok(!partial.includes('pieces.'), 'the reply should still be streaming');
    await page.waitForFunction(() => document.body.innerText.includes('This reply'), { timeout: 15000 });
    await page.screenshot({ path: join(shots, 'page-chat-streaming.png') });
    await page.waitForFunction(() => document.body.innerText.includes('in pieces.') && !document.querySelector('.cursor-blink'), { timeout: 15000 });
    await page.screenshot({ path: join(shots, 'page-chat-done.png') });
    assert.equal(fake.framesOfType('chat.send')[0].payload.content, 'Hello');

    // Stop mid-stream.
    await typeMessage(page, 'Second');
    await page.waitForFunction(() => document.body.innerText.includes('You said: Second'), { timeout: 15000 });
    await clickButtonWithText(page, '停止');
    await page.waitForFunction(() => document.body.innerText.includes('(generation stopped)'), { timeout: 10000 });
    assert.equal(fake.framesOfType('chat.stop').length, 1);
    const stored = await storedMessages(page);
    assert.ok(stored.some((m) => m.content.endsWith('\n\n*(generation stopped)*')), 'stopped reply stored');
    assert.ok(stored.some((m) => m.content === 'You said: Hello. This reply arrives in pieces.'));

    // The server drops the link; the page reconnects.
    const before = fake.connects();
    fake.dropLinks();
    await page.waitForSelector('.status-dot.disconnected, .status-dot.connecting', { timeout: 10000 });
    const t0 = Date.now();
    await page.waitForSelector('.status-dot.connected', { timeout: 15000 });
    assert.ok(fake.connects() > before, 'a new connect frame arrived');
    assert.ok(Date.now() - t0 < 10000);
    assert.match(app.stdout(), /\[Frontend\] channel disconnected: server_close/);

    // Quit (the shell's exit writes the page's storage out), then start again:
    // the conversation is still there.
    quitFromPage(app.page);
    assert.equal((await app.exited).code, 0);
    await app.close();
    app = await launchApp({ home });
    await usePageWith(app, service);
    await app.page.waitForSelector('.app', { timeout: 20000 });
    await app.page.waitForFunction(() => document.body.innerText.includes('This reply arrives in pieces.'), { timeout: 15000 });
    assert.ok((await bodyText(app.page)).includes('(generation stopped)'));
    await app.page.screenshot({ path: join(shots, 'page-after-restart.png') });
  } finally {
    if (app) await app.close();
    await service.close();
    rmSync(home, { recursive: true, force: true });
  }
});
