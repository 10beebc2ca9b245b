// The chat view, vault and memory view in the real app against the fake service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  TOKEN,
  clickText,
  dialogs,
  appDialog,
  answerAppDialog,
  sendChat,
  until,
  waitConnected,
} from './lib/signed_in.mjs';
import { closeAll, startSignedIn } from './lib/rig.mjs';

const CODE_REPLY = 'Here is code:\n\n```python\ndef f(x):\n    return x  # done\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n';

const STORED = [
  { id: 's1', role: 'user', content: 'show me code' },
  { id: 's2', role: 'assistant', content: CODE_REPLY },
  {
    id: 's3',
    role: 'assistant',
    content: 'picture',
    attachments: [{ id: 'i1', type: 'image', url: '/img/flaky.png', name: 'flaky.png', size: 70, mimeType: 'image/png' }],
  },
  {
    id: 's4',
    role: 'assistant',
    content: 'file',
    attachments: [{ id: 'f1', type: 'file', url: '/files/evil.txt', name: '..%2F..%2Fevil.txt', size: 2048, mimeType: 'text/plain' }],
  },
];

let service;
let app;

before(async () => {
  ({ service, app } = await startSignedIn({ messages: STORED, prepare: serveEvilFile }));
});

function serveEvilFile(service) {
  service.route('GET', '/files/evil.txt', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('payload\n');
  });
}

after(() => closeAll(app, service));

/** What the code block and table of an assistant row show. */
function renderedReply(page, rowIndex) {
  return page.evaluate((i) => {
    const rows = [...document.querySelectorAll('.message-assistant')].filter((r) => r.querySelector('.code-block'));
    const row = rows.at(i);
    const kw = [...row.querySelectorAll('.code-block pre span')].find((s) => s.textContent === 'def');
    return {
      lang: row.querySelector('.code-block-lang').textContent,
      code: row.querySelector('.code-block pre').textContent,
      keywordColour: kw && getComputedStyle(kw).color,
      commentColour: getComputedStyle([...row.querySelectorAll('.code-block pre span')].find((s) => s.textContent === '# done')).color,
      cell: row.querySelector('table td')?.textContent,
    };
  }, rowIndex);
}

const EXPECTED_REPLY = {
  lang: 'python',
  code: 'def f(x):\n    return x  # done',
  keywordColour: 'rgb(0, 0, 255)',
  commentColour: 'rgb(0, 128, 0)',
  cell: '1',
};

test('a stored reply with a code block and a table renders', async () => {
  await app.page.waitForSelector('.message-assistant .code-block', { timeout: 15000 });
  assert.deepEqual(await renderedReply(app.page, 0), EXPECTED_REPLY);
});

test('an image attachment the web view cannot load is shown from its fetched bytes', async () => {
  await app.page.waitForFunction(
    () => {
      const img = document.querySelector('.message-attachments img');
      return img && img.src.startsWith('blob:') && img.complete && img.naturalWidth === 1;
    },
    { timeout: 15000 },
  );
  const hits = service.requests.filter((r) => r.url === '/img/flaky.png');
  assert.ok(hits.some((r) => !/Chrome/.test(r.headers['user-agent'] || '')), 'the native side fetched the bytes');
});

test('a file attachment downloads into Downloads under a safe base name', async () => {
  const { page } = app;
  const cardText = await page.$eval('.attachment-file-card', (c) => c.textContent);
  assert.match(cardText, /\.\.\/\.\.\/evil\.txt/);
  assert.match(cardText, /2\.0 KB/);
  await page.click('.attachment-file-card');
  const target = join(app.home, 'Downloads', 'evil.txt');
  await until(() => existsSync(target), { what: target });
  assert.equal(readFileSync(target, 'utf8'), 'payload\n');
  assert.equal(existsSync(join(app.home, 'evil.txt')), false);
  assert.deepEqual(await appDialog(page), { kind: 'notice', text: `Saved to ${target}` });
  await answerAppDialog(page, true);
  assert.deepEqual(await dialogs(page), [], 'no built-in dialog');
});

test('memory view loads, edits and saves', async () => {
  const { page } = app;
  service.state.memory = { content: 'Likes green tea', updatedAt: '2026-03-01T08:00:00Z' };
  await clickText(page, '.footer-btn', 'What ORLIX Knows');
  await page.waitForFunction(() => document.querySelector('.memory-text')?.textContent === 'Likes green tea', { timeout: 10000 });
  const meta = await page.$eval('.memory-view', (e) => e.textContent);
  assert.match(meta, /Updated at /);
  assert.doesNotMatch(meta, /Invalid Date/);
  assert.match(meta, /15 chars/);
  const get = service.requests.filter((r) => r.method === 'GET' && r.url === '/memory').pop();
  assert.equal(get.headers.authorization, `Bearer ${TOKEN}`);

  await clickText(page, '.memory-header button', 'Tell ORLIX more');
  await page.waitForSelector('textarea.memory-editor');
  await page.$eval('textarea.memory-editor', (e) => e.select());
  await page.keyboard.type('Likes black coffee');
  await clickText(page, '.memory-header button', 'Save');
  await page.waitForFunction(() => document.querySelector('.memory-text')?.textContent === 'Likes black coffee', { timeout: 10000 });
  assert.equal(service.state.memory.content, 'Likes black coffee');
  const put = service.requests.filter((r) => r.method === 'PUT' && r.url === '/memory').pop();
  assert.deepEqual(JSON.parse(put.body.toString()), { content: 'Likes black coffee' });
  await page.waitForFunction(() => document.body.textContent.includes('Saved successfully'));
  await clickText(page, '.memory-header button', 'Back');
  await page.waitForSelector('.message-list');
});

test('a streamed reply with a code block and a table renders', async () => {
  const { page } = app;
  await waitConnected(page);
  service.onMessage('chat.send', (frame, session) => {
    session.send('chat.chunk', { delta: CODE_REPLY.slice(0, 20) });
    session.send('chat.chunk', { delta: CODE_REPLY.slice(20) });
    session.send('chat.done', {});
  });
  const sent = service.waitForFrame('chat.send', { fresh: true });
  await sendChat(page, 'again please');
  assert.equal((await sent).frame.payload.content, 'again please');
  await page.waitForFunction(() => document.querySelectorAll('.message-assistant .code-block').length === 2, { timeout: 10000 });
  assert.deepEqual(await renderedReply(page, -1), EXPECTED_REPLY);
});

test('vault: set-up, private messages never stored nor sent as history, removed on lock', async () => {
  const { page } = app;
  await waitConnected(page);
  service.onMessage('vault.password', (frame, session) => session.send('vault.unlocked', { message: 'Vault open' }));
  service.onMessage('chat.send', (frame, session) => session.send('chat.done', { fullContent: `echo: ${frame.payload.content}` }));
  service.broadcast('vault.password.request', { isFirstTime: true });
  await page.waitForSelector('.vault-dialog', { timeout: 10000 });
  assert.equal((await page.$$('.vault-dialog input')).length, 2);
  await page.type('.vault-dialog input:nth-of-type(1)', 'abc');
  await page.type('.vault-dialog input:nth-of-type(2)', 'abc');
  await clickText(page, '.vault-dialog button', '设置并进入');
  await page.waitForFunction(() => document.querySelector('.vault-error')?.textContent === '密码至少4位');
  await page.type('.vault-dialog input:nth-of-type(1)', 'd');
  await page.type('.vault-dialog input:nth-of-type(2)', 'd');
  const pw = service.waitForFrame('vault.password', { fresh: true });
  await clickText(page, '.vault-dialog button', '设置并进入');
  assert.deepEqual((await pw).frame.payload, { confirmPassword: 'abcd', isSetup: true, password: 'abcd' });
  await page.waitForFunction(() => document.body.textContent.includes('秘洞模式') && !document.querySelector('.vault-dialog'), {
    timeout: 10000,
  });

  const sent = service.waitForFrame('chat.send', { fresh: true });
  await sendChat(page, 'my secret');
  await sent;
  await page.waitForFunction(() => document.body.textContent.includes('echo: my secret'), { timeout: 10000 });
  const stored = await page.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith('kestrum-messages-'))
      .map((k) => localStorage.getItem(k))
      .join('\n'),
  );
  assert.equal(stored.includes('my secret'), false);
  assert.equal(stored.includes('Vault open'), false);

  const next = service.waitForFrame('chat.send', { fresh: true });
  await sendChat(page, 'still private');
  const history = (await next).frame.payload.history.map((h) => h.content);
  assert.equal(
    history.some((c) => c.includes('secret') || c === 'Vault open'),
    false,
  );
  await page.waitForFunction(() => document.body.textContent.includes('echo: still private'), { timeout: 10000 });

  service.broadcast('vault.locked', {});
  await page.waitForFunction(() => !document.body.textContent.includes('秘洞模式'), { timeout: 10000 });
  const text = await page.$eval('.message-list', (e) => e.textContent);
  for (const gone of ['my secret', 'echo: my secret', 'Vault open', 'still private']) assert.equal(text.includes(gone), false, gone);
});
