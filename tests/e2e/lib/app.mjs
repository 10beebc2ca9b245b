// Starts the real desktop app (KESTRUM_BUILD_DIR/kestrum-desktop) with a
// temporary HOME and its web engine's remote debugging port on loopback, and
// connects puppeteer-core to it.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve, isAbsolute } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');

/** The program's version, as the project line of CMakeLists.txt writes it. */
export function projectVersion() {
  const found = /^project\(\S+ VERSION ([^\s)]+)/m.exec(readFileSync(join(repoRoot, 'CMakeLists.txt'), 'utf8'));
  if (!found) throw new Error('CMakeLists.txt names no project VERSION');
  return found[1];
}

export function buildDir() {
  return process.env.KESTRUM_BUILD_DIR || join(repoRoot, 'build');
}

export function appPath(name = 'kestrum-desktop') {
  const p = isAbsolute(name) ? name : join(buildDir(), name);
  if (!existsSync(p)) throw new Error(`app not built: ${p}`);
  return p;
}

export function freePort() {
  return new Promise((res, rej) => {
    const srv = net.createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForDebugger(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`app exited early with code ${child.exitCode}`);
    try {
      const r = await fetch(`http://127.0.0.1:${port}/json/version`, { signal: AbortSignal.timeout(2000) });
      if (r.ok) return await r.json();
    } catch {
      /* not up yet */
    }
    await sleep(100);
  }
  throw new Error('remote debugging port did not open');
}

/**
 * Launches the app. Options: home (reuse a HOME folder), env (extra
 * variables), stdin ('ignore' or 'pipe'), timeoutMs, program (another
 * executable: a name in the build folder, such as the benchmark's floor, or an
 * absolute path, such as an installed copy). Returns { child, browser, page,
 * home, startedAt, stdout(), waitForOutput(re), close() }.
 */
export async function launchApp(opts = {}) {
  const home = opts.home || mkdtempSync(join(tmpdir(), 'kestrum-e2e-'));
  const ownHome = !opts.home;
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    // No session bus unless a test brings its own: without this, D-Bus
    // autolaunch starts a bus daemon through X11 that outlives the run.
    DBUS_SESSION_BUS_ADDRESS: process.env.KESTRUM_TEST_DBUS || `unix:path=${join(home, 'no-session-bus')}`,
    ...(opts.env || {}),
  };
  if (process.getuid && process.getuid() === 0) {
    env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    env.QTWEBENGINE_CHROMIUM_FLAGS = `${env.QTWEBENGINE_CHROMIUM_FLAGS || ''} --no-sandbox`.trim();
  }
  const started = Date.now();
  const child = spawn(appPath(opts.program), [], { env, stdio: [opts.stdin || 'ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  const waiters = [];
  child.stdout.on('data', (d) => {
    out += d.toString();
    for (const w of [...waiters]) w();
  });
  child.stderr.on('data', (d) => {
    err += d.toString();
  });
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));

  let browser;
  try {
    await waitForDebugger(port, child, opts.timeoutMs ?? 30000);
    browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  } catch (e) {
    child.kill('SIGKILL');
    throw new Error(`${e.message}\nstderr:\n${err}`);
  }
  const page = await findAppPage(browser, opts.timeoutMs ?? 30000);
  await page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', {
    timeout: opts.timeoutMs ?? 30000,
  });
  const readyMs = Date.now() - started;

  return {
    child,
    browser,
    page,
    home,
    port,
    readyMs,
    startedAt: started,
    exited,
    stdout: () => out,
    stderr: () => err,
    waitForOutput(re, timeoutMs = 10000) {
      return new Promise((res, rej) => {
        const check = () => {
          const m = out.match(re);
          if (m) {
            waiters.splice(waiters.indexOf(check), 1);
            clearTimeout(t);
            res(m);
          }
        };
        const t = setTimeout(() => {
          waiters.splice(waiters.indexOf(check), 1);
          rej(new Error(`timed out waiting for ${re} in stdout:\n${out}`));
        }, timeoutMs);
        waiters.push(check);
        check();
      });
    },
    async close() {
      try {
        browser.disconnect();
      } catch {
        /* already gone */
      }
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const t = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(t);
      }
      if (ownHome && !opts.keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Connects puppeteer to a debugging port once it answers. */
export async function connectWhenUp(port, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/json/version`, { signal: AbortSignal.timeout(2000) });
      if (r.ok) return await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
    } catch {
      /* not up yet */
    }
    if (Date.now() > deadline) throw new Error(`nothing answers on debugging port ${port}`);
    await sleep(100);
  }
}

/** The app's page among the browser's targets. */
export function appPage(browser, timeoutMs = 30000) {
  return findAppPage(browser, timeoutMs);
}

async function findAppPage(browser, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    for (const t of browser.targets()) {
      if (t.type() === 'page' && t.url().startsWith('kestrum://app/')) {
        const p = await t.page();
        if (p) return p;
      }
    }
    await sleep(100);
  }
  throw new Error('the app page did not appear');
}

/** Calls a command from inside the page the way the page's call layer does. */
export function invokeInPage(page, cmd, args = {}) {
  return page.evaluate(
    (cmd, args) =>
      new Promise((resolve) => {
        const callId = `e2e-${Math.random()}`;
        const onReply = (ev) => {
          const msg = JSON.parse(ev.detail);
          if (msg.callId !== callId) return;
          window.removeEventListener('kestrum:reply', onReply);
          resolve(msg);
        };
        window.addEventListener('kestrum:reply', onReply);
        window.dispatchEvent(new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId, cmd, args }) }));
      }),
    cmd,
    args,
  );
}

/**
 * Asks the app to exit through the page's process|exit command, the same
 * immediate exit as Quit in the tray and the menu; await app.exited for the end.
 */
export function quitFromPage(page) {
  page
    .evaluate(() =>
      window.dispatchEvent(
        new CustomEvent('kestrum:invoke', {
          detail: JSON.stringify({ callId: 'quit', cmd: 'plugin:process|exit', args: { code: 0 } }),
        }),
      ),
    )
    .catch(() => {});
}
