// The user's own OpenClaw gateway, started by hand on its default port (the
// app's port too), is never the app's: kestrum-cmd's stop, the real app's
// start and its sign-out leave it running and say so, the status names it as
// the reason the app's gateway is not running, and the page sends it nothing
// of the app's (no gateway token). A gateway an earlier run of the app
// started (with the app's configuration) is still adopted and stopped.
//
// The port is the app's fixed default, so where the machine allows it the
// whole file runs again inside a private network namespace (only its own
// loopback), out of the way of anything else on the machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

import * as rig from './lib/app.mjs';

const PORT = 18789;
const APP_TOKEN = 'app-gateway-token-e2e-5f1c';
const thisFile = fileURLToPath(import.meta.url);
const inPrivateNetwork = process.env.KESTRUM_PRIVATE_NETNS === '1';

function privateNetworkPossible() {
  try {
    execFileSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up'], { stdio: 'ignore', timeout: 10000 });
    return true;
  } catch {
    return false;
  }
}

// kestrum-cmd CMD ARGS under `home`: its result and log lines.
function cmd(home, name, args = {}) {
  const r = spawnSync(join(rig.buildDir(), 'kestrum-cmd'), [name, JSON.stringify(args)], {
    env: { ...process.env, HOME: home },
    encoding: 'utf8',
    timeout: 120000,
  });
  return { status: r.status, out: r.stdout, err: r.stderr, all: r.stdout + r.stderr };
}

// The command's answer: the `ok` of its last line.
function resultOf(run) {
  const line = run.out
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.startsWith('{'))
    .at(-1);
  return JSON.parse(line).ok;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    return !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

async function until(fn, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) assert.fail(`${what} not seen in time`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A stand-in OpenClaw gateway run as `<dir>/bin/openclaw gateway` (its command
// line names the program), started apart from the app and the test's
// commands. It answers /health, and records everything it is sent.
async function standInGateway(dir, env) {
  mkdirSync(join(dir, 'bin'), { recursive: true });
  const program = join(dir, 'bin/openclaw');
  const got = join(dir, 'received.log');
  const ready = join(dir, 'ready');
  rmSync(ready, { force: true });
  writeFileSync(
    program,
    `#!${process.execPath}
const { appendFileSync, writeFileSync } = require('node:fs');
const server = require('node:http').createServer((req, res) => {
  appendFileSync(${JSON.stringify(got)}, req.method + ' ' + req.url + ' ' + JSON.stringify(req.headers) + '\\n');
  req.on('data', (d) => appendFileSync(${JSON.stringify(got)}, d));
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end('{"ok":true}');
});
server.on('upgrade', (req, socket) => {
  appendFileSync(${JSON.stringify(got)}, 'UPGRADE ' + req.url + ' ' + JSON.stringify(req.headers) + '\\n');
  socket.on('data', (d) => appendFileSync(${JSON.stringify(got)}, d));
});
server.on('connection', (c) => c.on('data', (d) => appendFileSync(${JSON.stringify(got)}, d)));
server.listen(${PORT}, '127.0.0.1', () => writeFileSync(${JSON.stringify(ready)}, String(process.pid)));
`,
  );
  chmodSync(program, 0o755);
  const child = spawn(program, ['gateway'], { env, detached: true, stdio: 'ignore' });
  child.unref();
  await until(() => existsSync(ready), 10000, 'the stand-in gateway listening');
  return {
    pid: child.pid,
    received: () => (existsSync(got) ? readFileSync(got, 'utf8') : ''),
    kill() {
      try {
        process.kill(child.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    },
  };
}

// The app's own copy of OpenClaw and the user's configuration for it; the
// copy records each run (it must never be started while the port is taken).
function installAppsCopy(home) {
  const prefix = join(home, '.kestrum/openclaw/runtime/bin');
  mkdirSync(prefix, { recursive: true });
  writeFileSync(join(prefix, 'openclaw'), `#!/bin/sh\necho "openclaw $*" >> '${home}/apps-copy.log'\necho 'OpenClaw 2026.5.7'\n`);
  chmodSync(join(prefix, 'openclaw'), 0o755);
  const user = join(home, '.kestrum/openclaw/users/u1');
  mkdirSync(user, { recursive: true });
  writeFileSync(join(user, 'openclaw.json'), '{}');
  return join(user, 'openclaw.json');
}

const appsCopyRuns = (home) => (existsSync(join(home, 'apps-copy.log')) ? readFileSync(join(home, 'apps-copy.log'), 'utf8') : '');

function withoutAppsConfig() {
  const env = { ...process.env };
  delete env.OPENCLAW_CONFIG_PATH;
  delete env.OPENCLAW_STATE_DIR;
  return env;
}

function fakeService(log) {
  return new Promise((resolve) => {
    const server = new WebSocketServer({ host: '127.0.0.1', port: 0 }, () =>
      resolve({ server, url: `ws://127.0.0.1:${server.address().port}` }),
    );
    server.on('connection', (ws) =>
      ws.on('message', (data) => {
        const f = JSON.parse(String(data));
        log.push(f);
        if (f.type === 'bridge.register') ws.send(JSON.stringify({ type: 'bridge.registered', payload: { bridgeId: 'bridge-e2e' } }));
      }),
    );
  });
}

const ownText = (pid) => `Port ${PORT} is in use by another OpenClaw of this user (pid ${pid}), not the app's`;
const leftText = (pid) => `[Cmd] Left the user's own OpenClaw on port ${PORT} running (pid ${pid}): the app did not start it`;

if (!inPrivateNetwork && privateNetworkPossible()) {
  test('the user’s own OpenClaw on the app’s port (in a private network namespace)', { timeout: 600000 }, () => {
    // A run of its own, reporting in words (not to this run's test runner).
    const env = { ...process.env, KESTRUM_PRIVATE_NETNS: '1' };
    delete env.NODE_TEST_CONTEXT;
    const r = spawnSync(
      'unshare',
      ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" --test --test-concurrency=1 --test-reporter=spec "$1"', process.execPath, thisFile],
      { env, encoding: 'utf8', timeout: 590000 },
    );
    assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
    assert.match(r.stdout, /\bpass 3\b/, r.stdout);
  });
} else {
  test('kestrum-cmd: the stop and the start leave the user’s own gateway running, the status names it', async () => {
    const home = mkdtempSync(join(tmpdir(), 'kestrum-users-openclaw-'));
    const gw = await standInGateway(join(home, 'users-own'), withoutAppsConfig());
    try {
      // Without the app ever installing an OpenClaw.
      let stop = cmd(home, 'stop_local_openclaw');
      assert.equal(stop.status, 0, stop.err);
      assert.ok(stop.all.includes(leftText(gw.pid)), stop.all);
      assert.ok(alive(gw.pid), 'the stop ended the user’s own gateway');

      installAppsCopy(home);
      const start = cmd(home, 'start_local_openclaw', { port: PORT, userId: 'u1' });
      assert.ok(start.all.includes(`Cannot start OpenClaw: ${ownText(gw.pid)}`), start.all);
      const status = resultOf(cmd(home, 'get_local_openclaw_status', { port: PORT }));
      assert.deepEqual(status, {
        running: false,
        pid: null,
        port: PORT,
        version: 'OpenClaw 2026.5.7',
        foreign_listener: ownText(gw.pid),
        users_own_listener: true,
      });
      stop = cmd(home, 'stop_local_openclaw');
      assert.ok(stop.all.includes(leftText(gw.pid)), stop.all);
      assert.ok(alive(gw.pid), 'the stop ended the user’s own gateway');
      assert.doesNotMatch(appsCopyRuns(home), /gateway/, 'the app’s copy was started beside it');
      assert.equal(gw.received(), '', 'the app sent the user’s gateway something');
    } finally {
      gw.kill();
      rmSync(home, { recursive: true, force: true });
    }
  });

  test('kestrum-cmd: a gateway an earlier run started with the app’s configuration is adopted and stopped', async () => {
    const home = mkdtempSync(join(tmpdir(), 'kestrum-users-openclaw-'));
    const config = installAppsCopy(home);
    const gw = await standInGateway(join(home, 'earlier-run'), { ...withoutAppsConfig(), OPENCLAW_CONFIG_PATH: config });
    try {
      const status = resultOf(cmd(home, 'get_local_openclaw_status', { port: PORT }));
      assert.equal(status.running, true, JSON.stringify(status));
      assert.equal(status.pid, gw.pid);
      assert.equal(status.foreign_listener, '');
      const start = cmd(home, 'start_local_openclaw', { port: PORT, userId: 'u1' });
      assert.match(start.out, /already_running/, start.out + start.err);
      assert.doesNotMatch(appsCopyRuns(home), /gateway/);
      const stop = cmd(home, 'stop_local_openclaw');
      assert.doesNotMatch(stop.all, /Left the user's own/);
      await until(() => !alive(gw.pid), 5000, 'the earlier run’s gateway ending');
    } finally {
      gw.kill();
      rmSync(home, { recursive: true, force: true });
    }
  });

  test('the real app: its start and sign-out leave the user’s own gateway running, the page shows why and sends it no token', async () => {
    const svcLog = [];
    const svc = await fakeService(svcLog);
    const app = await rig.launchApp();
    installAppsCopy(app.home);
    const gw = await standInGateway(join(app.home, 'users-own'), withoutAppsConfig());
    try {
      const page = app.page;
      await page.evaluateOnNewDocument((wsUrl) => {
        window.__KESTRUM_CONFIG__ = { VITE_SERVER_WS_URL: wsUrl, VITE_SERVER_HTTP_URL: wsUrl.replace(/^ws/, 'http').replace(/\/ws$/, '') };
      }, svc.url + '/ws');
      await page.evaluate(
        (settings) => {
          localStorage.clear();
          localStorage.setItem(
            'kestrum-auth',
            JSON.stringify({ state: { userId: 'u1', phone: '13800000000', authToken: 'tok-e2e', isLoggedIn: true, createdAt: null }, version: 0 }),
          );
          localStorage.setItem('kestrum-settings-u1', JSON.stringify({ state: settings, version: 11 }));
          localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
        },
        {
          mode: 'openclaw',
          openclawSubMode: 'deploy',
          deployType: 'local',
          agentSubMode: 'direct',
          localOpenclawInstalled: true,
          localOpenclawAutoStart: true,
          localOpenclawPort: PORT,
          localOpenclawToken: APP_TOKEN,
          bridgeEnabled: true,
          locale: 'en',
          serverUrl: svc.url + '/ws',
        },
      );
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });

      // The start refuses, and the page says whose the port is.
      await app.waitForOutput(/Cannot start OpenClaw|in use by another OpenClaw/, 60000).catch(() => {});
      await page.waitForFunction(
        (text) => document.querySelector('[data-testid="status-bar"]')?.textContent.includes(text),
        { timeout: 60000 },
        'is in use by another OpenClaw of this user',
      );
      const status = (await rig.invokeInPage(page, 'get_local_openclaw_status', { port: PORT })).value;
      assert.equal(status.running, false, JSON.stringify(status));
      assert.equal(status.foreign_listener, ownText(gw.pid));
      // Give the page's links (the direct client and the bridge) their time to try.
      await until(() => svcLog.some((f) => f.type === 'bridge.register'), 30000, 'the bridge registering');
      await new Promise((r) => setTimeout(r, 7000));

      // Sign out from the settings.
      await page.evaluate(() => document.querySelectorAll('.footer-btn')[2].click());
      await page.waitForSelector('.settings-logout', { timeout: 15000 });
      await page.click('.settings-logout');
      await page.waitForSelector('.login-screen', { timeout: 15000 });
      await app.waitForOutput(/Left the user's own OpenClaw on port 18789 running/, 15000);
      assert.ok(app.stdout().includes(leftText(gw.pid)), app.stdout());
      await new Promise((r) => setTimeout(r, 500));
      assert.ok(alive(gw.pid), 'sign-out ended the user’s own gateway');

      const received = gw.received();
      assert.ok(!received.includes(APP_TOKEN), `the app's gateway token reached the user's gateway:\n${received}`);
      assert.doesNotMatch(received, /UPGRADE/, 'the page opened a gateway connection to the user’s gateway');
      assert.doesNotMatch(appsCopyRuns(app.home), /gateway/, 'the app’s copy was started beside it');
    } finally {
      gw.kill();
      await app.close();
      svc.server.close();
    }
  });
}
