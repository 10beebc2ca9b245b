// One app per user session, against the real app on a display of its own:
// a second start shows the running app's window above what covered it and
// ends with 0, leaving the first one's page and its state as they were; a
// lock left by a run killed with SIGKILL does not block the next start; and
// kestrum-cmd runs beside the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appPath, launchApp } from './lib/app.mjs';
import { startDisplay, stackingOrder, windowsNamed, windowInfo } from './lib/display.mjs';
import { processTree } from './lib/proc.mjs';

const TITLE = 'ORLIX Desktop';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function appEnv(home, display) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-session-bus')}`,
  };
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  return env;
}

/** Runs a program to its end; resolves to { code, stdout, stderr }. */
function runToEnd(program, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.once('error', reject);
    child.once('exit', (code, signal) => resolve({ code, signal, stdout, stderr, pid: child.pid }));
  });
}

function shownAppWindows(display) {
  return windowsNamed(display, TITLE).filter((id) => windowInfo(display, id).mapped);
}

/** Polls `check` until it holds; the test's own timeout ends a wait that never does. */
async function until(check) {
  while (!check()) await sleep(50);
}

test('a second start shows the running window, raised, and ends with 0', { timeout: 120000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'kestrum-e2e-one-'));
  const display = await startDisplay('1920x1080');
  let first;
  let cover;
  try {
    first = await launchApp({ home, env: { DISPLAY: display.display } });
    await first.page.evaluate(() => {
      window.__firstRun = 'state-35';
      localStorage.setItem('kept', 'first');
    });
    const [appWindow] = shownAppWindows(display.display);
    assert.ok(appWindow, 'the app shows its window');

    // Another window covers the app's whole screen.
    cover = spawn('xev', ['-display', display.display, '-name', 'cover', '-geometry', '1920x1080+0+0'], { stdio: 'ignore' });
    const [coverWindow] = await (async () => {
      await until(() => windowsNamed(display.display, 'cover').length === 1);
      return windowsNamed(display.display, 'cover');
    })();
    await until(() => stackingOrder(display.display).at(-1) === coverWindow);

    const second = await runToEnd(appPath(), [], appEnv(home, display.display));
    assert.equal(second.code, 0, `second start: ${second.stderr}`);
    assert.match(second.stdout, /\[Shell\] The app is already running; its window was shown/);
    await first.waitForOutput(/\[Shell\] Another start of the app asked for the window/);

    // One window, the first one's, now above the cover.
    assert.deepEqual(shownAppWindows(display.display), [appWindow]);
    const order = stackingOrder(display.display);
    assert.ok(order.indexOf(appWindow) > order.indexOf(coverWindow), `raised: ${order.join(' ')}`);
    // The same page with its state; the first app runs on.
    assert.equal(await first.page.evaluate(() => `${window.__firstRun}/${localStorage.getItem('kept')}`), 'state-35/first');
    assert.equal(first.child.exitCode, null);

    // kestrum-cmd is no second app: it runs beside this one.
    const cmd = await runToEnd(appPath('kestrum-cmd'), ['list_agents', '{}'], appEnv(home, display.display));
    assert.equal(cmd.code, 0, cmd.stderr);
    assert.match(cmd.stdout, /^\{"ok":/m);
  } finally {
    cover?.kill('SIGKILL');
    await first?.close();
    await display.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test('a lock left by a killed run does not block the next start', { timeout: 120000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'kestrum-e2e-stale-'));
  const display = await startDisplay('1920x1080');
  let next;
  try {
    const killed = await launchApp({ home, env: { DISPLAY: display.display } });
    const lock = join(home, '.local/share/kestrum-desktop/instance.lock');
    assert.ok(existsSync(lock), 'the running app holds its lock file');
    const tree = processTree(killed.child.pid);
    killed.browser.disconnect();
    for (const pid of tree) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }
    await killed.exited;
    assert.ok(existsSync(lock), 'the killed run left its lock behind');

    next = await launchApp({ home, env: { DISPLAY: display.display } });
    assert.equal(next.child.exitCode, null);
    assert.deepEqual(shownAppWindows(display.display).length, 1);
    // And it is the one a later start hands over to.
    const again = await runToEnd(appPath(), [], appEnv(home, display.display));
    assert.equal(again.code, 0, again.stderr);
    await next.waitForOutput(/\[Shell\] Another start of the app asked for the window/);
  } finally {
    await next?.close();
    await display.close();
    rmSync(home, { recursive: true, force: true });
  }
});
