// The real app under Xvfb: page round trips, reply order, who may call, and
// the page's storage across a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, invokeInPage, connectWhenUp, appPage, quitFromPage } from './lib/app.mjs';
import { closeAll, startAppAndService } from './lib/rig.mjs';

let app;
let service;

before(async () => {
  ({ service, app } = await startAppAndService());
});

after(() => closeAll(app, service));

test('frontend_log round trip prints the tagged line', async () => {
  const reply = await invokeInPage(app.page, 'frontend_log', { msg: 'a' });
  assert.deepEqual({ ok: reply.ok, value: reply.value }, { ok: true, value: null });
  await app.waitForOutput(/^\[Frontend\] a$/m);
});

test('unknown commands and ungranted plugin commands are refused', async () => {
  assert.equal((await invokeInPage(app.page, 'open_URL', { url: 'x' })).error, 'Command open_URL not found');
  assert.equal((await invokeInPage(app.page, 'plugin:fs|read_file', {})).error, 'Command plugin:fs|read_file not allowed by ACL');
  assert.equal((await invokeInPage(app.page, 'plugin:app|version', {})).value, '3.0.10');
  assert.equal(
    (await invokeInPage(app.page, 'frontend_log', {})).error,
    'invalid args `msg` for command `frontend_log`: command frontend_log missing required key msg',
  );
});

test('many calls at once: replies and log lines keep the call order', async () => {
  const n = 500;
  const result = await app.page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const order = [];
        const onReply = (ev) => {
          const msg = JSON.parse(ev.detail);
          if (typeof msg.callId !== 'string' || !msg.callId.startsWith('order-')) return;
          order.push(Number(msg.callId.slice(6)));
          if (order.length === n) {
            window.removeEventListener('kestrum:reply', onReply);
            resolve(order);
          }
        };
        window.addEventListener('kestrum:reply', onReply);
        for (let i = 0; i < n; i++)
          window.dispatchEvent(
            new CustomEvent('kestrum:invoke', {
              detail: JSON.stringify({ callId: `order-${i}`, cmd: 'frontend_log', args: { msg: `order ${i}` } }),
            }),
          );
      }),
    n,
  );
  assert.deepEqual(result, [...Array(n).keys()]);
  await app.waitForOutput(new RegExp(`\\[Frontend\\] order ${n - 1}\\n`));
  const lines = app.stdout().split('\n').filter((l) => l.startsWith('[Frontend] order '));
  assert.deepEqual(lines.map((l) => Number(l.slice('[Frontend] order '.length))), [...Array(n).keys()]);
});

test('a remote iframe cannot call a command', async () => {
  const reports = [];
  service.route('GET', '/frame', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><script>
      const call = (w, id) => w.dispatchEvent(new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId: id, cmd: 'frontend_log', args: { msg: 'from-iframe' } }) }));
      const r = { qt: typeof qt };
      call(window, 1);
      try { call(parent, 2); r.parent = 'sent'; } catch (e) { r.parent = 'blocked'; }
      try { call(top, 3); r.top = 'sent'; } catch (e) { r.top = 'blocked'; }
      fetch('/report?' + new URLSearchParams(r));
    </script>`);
  });
  service.route('GET', '/report', (req, res) => {
    reports.push(Object.fromEntries(new URL(req.url, service.httpUrl).searchParams));
    res.end('ok');
  });
  await app.page.evaluate((src) => {
    const f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
  }, `${service.httpUrl}/frame`);
  const deadline = Date.now() + 10000;
  while (reports.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(reports[0], { qt: 'undefined', parent: 'blocked', top: 'blocked' });
  // Give a call every chance to arrive, then prove the bridge still works.
  await invokeInPage(app.page, 'frontend_log', { msg: 'after-iframe' });
  await app.waitForOutput(/\[Frontend\] after-iframe/);
  assert.equal(app.stdout().includes('from-iframe'), false);
});

test('local storage survives a restart, also after Quit', async () => {
  const home = mkdtempSync(join(tmpdir(), 'kestrum-e2e-home-'));
  try {
    const first = await launchApp({ home });
    await first.page.evaluate(() => localStorage.setItem('kept', 'yes-1'));
    // process|exit is the same immediate exit as Quit.
    quitFromPage(first.page);
    const { code } = await first.exited;
    assert.equal(code, 0);
    await first.close();
    const second = await launchApp({ home });
    try {
      assert.equal(await second.page.evaluate(() => localStorage.getItem('kept')), 'yes-1');
    } finally {
      await second.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('ending the app leaves a child it started running', async () => {
  const own = await launchApp();
  let pid;
  try {
    const started = await invokeInPage(own.page, 'launch_agent', { name: 'e2e-sleeper', command: 'sleep', args: ['60'] });
    assert.equal(started.ok, true, started.error);
    pid = started.value;
    assert.equal(typeof pid, 'number');
    // The same exit path as Quit in the tray and the menu.
    quitFromPage(own.page);
    const { code } = await own.exited;
    assert.equal(code, 0);
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    assert.notEqual(stat.slice(stat.lastIndexOf(')') + 2)[0], 'Z', 'the child was stopped');
  } finally {
    if (pid) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
    await own.close();
  }
});

// Processes of the app started with the given HOME.
function appProcessesWithHome(home) {
  const pids = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0')[0];
      if (!cmd.endsWith('/kestrum-desktop')) continue;
      if (readFileSync(`/proc/${d}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) pids.push(Number(d));
    } catch {
      /* gone or not ours */
    }
  }
  return pids;
}

test('process restart starts a fresh instance that keeps the page storage', async () => {
  const home = mkdtempSync(join(tmpdir(), 'kestrum-e2e-restart-'));
  let first;
  let port;
  try {
    first = await launchApp({ home });
    port = first.port;
    await first.page.evaluate(() => localStorage.setItem('before-restart', 'kept'));
    first.page
      .evaluate(() =>
        window.dispatchEvent(
          new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId: 'r', cmd: 'plugin:process|restart', args: {} }) }),
        ),
      )
      .catch(() => {});
    assert.equal((await first.exited).code, 0);
    // The new instance inherits the environment, debugging port included.
    const browser = await connectWhenUp(port, 30000);
    try {
      const page = await appPage(browser, 30000);
      await page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });
      assert.equal(await page.evaluate(() => localStorage.getItem('before-restart')), 'kept');
    } finally {
      browser.disconnect();
    }
  } finally {
    for (const pid of appProcessesWithHome(home)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }
    await first?.close();
    rmSync(home, { recursive: true, force: true });
  }
});
