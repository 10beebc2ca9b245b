// Updates and settings in the real app: the "pre" changelog dialog comes
// from a fake service, "Update Now" runs the update modal to "done" and asks
// for a restart; the settings panel saves and changes the page's language.
// The native updater itself (feed over https, signature, install) is tested
// against a loopback feed in tests/cpp/updater_test.cpp; here its plugin
// calls are answered inside the page so the app is not replaced or restarted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import * as rig from './lib/app.mjs';

function fakeService(log) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      log.push({ method: req.method, url: req.url, body, auth: req.headers.authorization });
      const json = (v) => {
        res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
        res.end(JSON.stringify(v));
      };
      if (req.url === '/api/health') return res.end();
      if (req.url.startsWith('/api/changelog?'))
        return json({
          versions: [{ version: '3.0.11', force_update: false, changelog: { en: ['Faster replies'], zh: ['回复更快'] }, tarvel_message: { en: 'See you on the other side' } }],
          should_show_pre: true,
          should_show_post: false,
          latest_version: '3.0.11',
        });
      if (req.url === '/api/changelog/ack') return json({ ok: true });
      if (req.url === '/api/user/settings/personalization') return json({ ok: true, enabled: true });
      res.writeHead(404);
      res.end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port })));
}

async function start(settings, wsUrl) {
  const app = await rig.launchApp();
  const page = app.page;
  await page.evaluateOnNewDocument((wsUrl) => {
    window.__KESTRUM_CONFIG__ = { VITE_SERVER_WS_URL: wsUrl, VITE_SERVER_HTTP_URL: wsUrl.replace(/^ws/, 'http').replace(/\/ws$/, '') };
    // Answers the updater and restart plugin calls in the page.
    window.__updater = [];
    const original = window.dispatchEvent.bind(window);
    const reply = (callId, value) =>
      original(new CustomEvent('kestrum:reply', { detail: JSON.stringify({ callId, ok: true, value }) }));
    const channel = (ref, message) =>
      original(new CustomEvent('kestrum:channel', { detail: JSON.stringify({ channelId: ref.$channel, message }) }));
    window.dispatchEvent = (ev) => {
      if (ev.type === 'kestrum:invoke') {
        const { callId, cmd, args } = JSON.parse(ev.detail);
        if (cmd.startsWith('plugin:updater|') || cmd === 'plugin:process|restart') {
          window.__updater.push(cmd);
          setTimeout(() => {
            if (cmd === 'plugin:updater|check') reply(callId, { available: true, rid: 1, version: '3.0.11', currentVersion: '3.0.10' });
            else if (cmd === 'plugin:updater|download_and_install') {
              channel(args.onEvent, { event: 'Started', data: { contentLength: 4096 } });
              channel(args.onEvent, { event: 'Progress', data: { chunkLength: 2048 } });
              setTimeout(() => {
                channel(args.onEvent, { event: 'Progress', data: { chunkLength: 2048 } });
                channel(args.onEvent, { event: 'Finished' });
                reply(callId, null);
              }, 300);
            } else reply(callId, null);
          }, 10);
          return true;
        }
      }
      return original(ev);
    };
  }, wsUrl);
  await page.evaluate((settings) => {
    localStorage.clear();
    localStorage.setItem(
      'kestrum-auth',
      JSON.stringify({ state: { userId: 'u7', phone: '13900000000', authToken: 'tok-upd', isLoggedIn: true, createdAt: null }, version: 0 }),
    );
    localStorage.setItem('kestrum-settings-u7', JSON.stringify({ state: settings, version: 11 }));
    localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
  }, settings);
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });
  return app;
}

const hasText = (page, text, timeout = 15000) =>
  page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);

test('the "pre" dialog from the service leads through the update modal to done', async () => {
  const log = [];
  const svc = await fakeService(log);
  const wsUrl = `ws://127.0.0.1:${svc.port}/ws`;
  const app = await start({ locale: 'en', serverUrl: wsUrl }, wsUrl);
  try {
    await hasText(app.page, 'New Version Available');
    await hasText(app.page, 'See you on the other side');
    const changelogCall = log.find((r) => r.url.startsWith('/api/changelog?'));
    assert.equal(changelogCall.url, '/api/changelog?platform=desktop&since=3.0.10');
    assert.equal(changelogCall.auth, 'Bearer tok-upd');

    await app.page.click('.changelog-btn-primary');
    await hasText(app.page, 'Downloading 50%');
    await hasText(app.page, '2.0 KB / 4.0 KB');
    await hasText(app.page, 'Update complete — restarting');
    await app.page.waitForFunction(() => window.__updater.includes('plugin:process|restart'), { timeout: 5000 });
    const ack = log.find((r) => r.url === '/api/changelog/ack');
    assert.deepEqual(JSON.parse(ack.body), { version: '3.0.11', platform: 'desktop', mode: 'pre', action: 'triggered_update' });
    const calls = await app.page.evaluate(() => window.__updater);
    assert.deepEqual(calls, ['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
  } finally {
    await app.close();
    svc.server.close();
  }
});

test('the settings panel saves and changes the language', async () => {
  const log = [];
  const svc = await fakeService(log);
  const wsUrl = `ws://127.0.0.1:${svc.port}/ws`;
  const app = await start({ locale: 'en', serverUrl: wsUrl, mode: 'openclaw', openclawSubMode: 'deploy', deployType: 'cloud' }, wsUrl);
  try {
    // Leave the changelog dialog for later.
    await hasText(app.page, 'New Version Available');
    await app.page.click('.changelog-btn-text');
    const buttons = await app.page.$$('.footer-btn');
    await buttons[buttons.length - 1].click();
    await app.page.waitForSelector('.settings-panel');
    await app.page.evaluate(() => [...document.querySelectorAll('.settings-lang')].find((b) => b.textContent === '中文').click());
    await hasText(app.page, 'ORLIX 桌面版 v3.0.10');
    assert.ok((await app.page.evaluate(() => document.body.innerText)).includes('Save'));
    await app.page.click('.settings-save');
    await hasText(app.page, '已保存');
    const stored = await app.page.evaluate(() => JSON.parse(localStorage.getItem('kestrum-settings-u7')).state);
    assert.equal(stored.locale, 'zh');
    assert.equal(stored.mode, 'builtin');
  } finally {
    await app.close();
    svc.server.close();
  }
});

test('the native updater commands are wired and granted', async () => {
  const app = await rig.launchApp();
  try {
    const install = await rig.invokeInPage(app.page, 'plugin:updater|install', { rid: 99 });
    assert.equal(install.ok, false);
    assert.equal(install.error, 'Unknown update: check for updates first');
    const download = await rig.invokeInPage(app.page, 'plugin:updater|download', {});
    assert.equal(download.ok, false);
    assert.match(download.error, /rid/);
  } finally {
    await app.close();
  }
});
