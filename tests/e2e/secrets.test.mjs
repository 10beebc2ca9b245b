// The sign-in token in the system credential store: sign in, restart the app,
// still signed in, and the web profile's local-storage files never hold the
// token. Runs against a private Secret Service (gnome-keyring on its own
// session bus, started here), and once without any, where the app keeps
// secrets in an owner-only file and says so once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, quitFromPage, repoRoot } from './lib/app.mjs';
import { startFakeService } from '../fake-service/service.mjs';
import { addPageBehaviour, PAGE_USER } from './lib/page_service.mjs';
import { signIn, usePageWith } from './lib/page_sign_in.mjs';
import { sendChat } from './lib/signed_in.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Starts gnome-keyring-daemon, unlocked, on the session bus `env` names;
 *  `up` says whether it came to own its name there. */
async function startUnlockedKeyring(env) {
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--foreground'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end('test-password');
  let up = false;
  for (let i = 0; i < 100 && !up; i++) {
    const probe = spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, encoding: 'utf8' });
    up = probe.stdout.includes('boolean true');
    if (!up) await sleep(100);
  }
  return { keyring, up };
}

/** A session bus and an unlocked gnome-keyring on it, in a folder of their own. */
async function startPrivateKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrum-keyring-'));
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, 'data'), XDG_RUNTIME_DIR: dir };
  const dbus = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { env, encoding: 'utf8' });
  const [address, pid] = dbus.stdout.trim().split('\n').map((s) => s.trim());
  assert.ok(address && pid, `dbus-daemon did not start: ${dbus.stderr}`);
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const { keyring, up } = await startUnlockedKeyring(env);
  const stop = () => {
    keyring.kill('SIGTERM');
    try {
      process.kill(Number(pid), 'SIGTERM');
    } catch {
      /* gone */
    }
    rmSync(dir, { recursive: true, force: true });
  };
  if (!up) {
    stop();
    throw new Error('gnome-keyring did not come up on the private bus');
  }
  return { address, stop };
}

const walk = (dir) =>
  existsSync(dir)
    ? readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]))
    : [];
const profileDir = (home) => join(home, '.local/share/kestrum-desktop/webview');
const localStorageFiles = (home) => walk(profileDir(home)).filter((f) => f.includes('Local Storage'));
const read = (f) => {
  try {
    return readFileSync(f);
  } catch {
    return Buffer.alloc(0);
  }
};
/** The files under `home`'s web profile holding `text` (in the engine's one-byte or two-byte form). */
const filesHolding = (files, text) =>
  files.filter((f) => {
    const b = read(f);
    return b.includes(Buffer.from(text, 'latin1')) || b.includes(Buffer.from(text, 'utf16le'));
  });

/** Waits for `text` in the web profile's local-storage files. */
async function waitForDisk(home, text, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (filesHolding(localStorageFiles(home), text).length > 0) return;
    await sleep(500);
  }
  throw new Error(`local storage not written to disk within ${timeoutMs} ms`);
}

const pageStorageText = (page) =>
  page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join('\n'));

let keyring;
before(async () => {
  keyring = await startPrivateKeyring();
});
after(() => keyring?.stop());

test('signed in across a restart with the token only in the Secret Service', { timeout: 240000 }, async () => {
  const service = await startFakeService();
  const fake = addPageBehaviour(service, { chunkDelayMs: 50 });
  const home = mkdtempSync(join(tmpdir(), 'kestrum-secrets-e2e-'));
  const env = { DBUS_SESSION_BUS_ADDRESS: keyring.address };
  let app;
  try {
    app = await launchApp({ home, env });
    await app.page.evaluate(() => localStorage.clear());
    await usePageWith(app, service);
    await signIn(app.page);
    await waitFor(() => fake.framesOfType('connect').some((f) => f.payload.authToken === PAGE_USER.token), 20000, 'a connect with the token');
    await app.page.waitForSelector('.status-dot.connected', { timeout: 20000 });

    const stored = await pageStorageText(app.page);
    assert.ok(stored.includes('"isLoggedIn":true'), stored);
    assert.ok(!stored.includes(PAGE_USER.token), 'the token is in local storage');
    assert.match(stored, /kestrum-auth=\{"state":\{[^}]*"authToken":""/);

    // Quit (the shell's exit writes the page's storage out).
    quitFromPage(app.page);
    assert.equal((await app.exited).code, 0);
    await app.close();
    app = null;
    await waitForDisk(home, '"isLoggedIn":true', 5000);
    const files = localStorageFiles(home);
    assert.ok(files.length > 0, 'no local-storage files in the web profile');
    assert.deepEqual(filesHolding(files, PAGE_USER.token), []);
    // The real store was used: no fallback file, no fallback notice.
    assert.equal(existsSync(join(home, '.local/share/kestrum-desktop/secrets.json')), false);

    const connectsBefore = fake.connects();
    app = await launchApp({ home, env });
    await usePageWith(app, service);
    await app.page.waitForSelector('.app', { timeout: 20000 });
    await app.page.waitForSelector('.status-dot.connected', { timeout: 20000 });
    assert.ok(fake.connects() > connectsBefore);
    // Every connect after the restart carried the token read back from the store.
    const after = fake.framesOfType('connect').slice(connectsBefore);
    assert.ok(after.length > 0 && after.every((f) => f.payload.authToken === PAGE_USER.token), JSON.stringify(after.map((f) => f.payload.authToken)));
    assert.doesNotMatch(app.stdout() + app.stderr(), /No system credential store/);
    assert.ok(!(app.stdout() + app.stderr()).includes(PAGE_USER.token), 'the token was logged');
  } finally {
    if (app) await app.close();
    await service.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test('without a Secret Service the token goes to an owner-only file, said once', { timeout: 120000 }, async () => {
  const service = await startFakeService();
  addPageBehaviour(service, { chunkDelayMs: 50 });
  const home = mkdtempSync(join(tmpdir(), 'kestrum-secrets-e2e-'));
  let app;
  try {
    app = await launchApp({ home, env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${home}/no-bus` } });
    await app.page.evaluate(() => localStorage.clear());
    await usePageWith(app, service);
    await signIn(app.page);
    await app.page.waitForSelector('.status-dot.connected', { timeout: 20000 });
    assert.ok(!(await pageStorageText(app.page)).includes(PAGE_USER.token), 'the token is in local storage');
    const file = join(home, '.local/share/kestrum-desktop/secrets.json');
    assert.ok(existsSync(file), 'no fallback file');
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(statSync(join(home, '.local/share/kestrum-desktop')).mode & 0o077, 0);
    const out = app.stdout() + app.stderr();
    assert.equal(out.match(/\[Secrets\] No system credential store available/g)?.length, 1, out);
    assert.ok(!out.includes(PAGE_USER.token), 'the token was logged');
  } finally {
    if (app) await app.close();
    await service.close();
    rmSync(home, { recursive: true, force: true });
  }
});

/** A session bus and a locked keyring on it that asks for its password and
 *  answers when told: `answer(true)` = the password was typed, `answer(false)` = Cancel. */
async function startLockedKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrum-locked-'));
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir };
  const dbus = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { env, encoding: 'utf8' });
  const [address, pid] = dbus.stdout.trim().split('\n').map((s) => s.trim());
  assert.ok(address && pid, `dbus-daemon did not start: ${dbus.stderr}`);
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const ready = join(dir, 'ready');
  const fake = spawn('/usr/bin/python3', [join(repoRoot, 'tests/support/fake_secret_service.py'), '--locked', '--ready-file', ready, '--end-bus', pid], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  fake.stderr.on('data', (d) => (log += d.toString()));
  await waitFor(() => existsSync(ready), 10000, 'the locked keyring');
  return {
    address,
    log: () => log,
    answer: (unlock) => fake.kill(unlock ? 'SIGUSR1' : 'SIGUSR2'),
    lock: () => {
      const r = spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.secrets', '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock', 'array:objpath:/org/freedesktop/secrets/collection/login'], { env, encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
    },
    stop: () => {
      fake.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const STORE_WAIT_MS = 4000;

test('a locked keyring answered after the time-out: signed in at once, the app lives on, the token is kept', { timeout: 120000 }, async (t) => {
  for (const unlock of [true, false]) {
    await t.test(unlock ? 'the password is typed late' : 'Cancel is pressed late', async (st) => {
      const locked = await startLockedKeyring();
      const service = await startFakeService();
      const fake = addPageBehaviour(service, { chunkDelayMs: 20 });
      const home = mkdtempSync(join(tmpdir(), 'kestrum-secrets-late-'));
      const env = { DBUS_SESSION_BUS_ADDRESS: locked.address, KESTRUM_SECRET_TIMEOUT_MS: String(STORE_WAIT_MS) };
      let app;
      try {
        app = await launchApp({ home, env });
        await app.page.evaluate(() => {
          localStorage.clear();
          // Straight to the chat: today's greeting was seen.
          localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
        });
        await usePageWith(app, service);
        const before = Date.now();
        await signIn(app.page);
        // The keyring asks for its password; the link does not wait for it.
        await app.page.waitForSelector('.status-dot.connected', { timeout: STORE_WAIT_MS - 500 });
        await app.page.waitForSelector('textarea.chat-input:not([disabled])', { timeout: 1000 });
        const readyMs = Date.now() - before;
        assert.ok(readyMs < STORE_WAIT_MS, `chat usable after ${readyMs} ms`);
        st.diagnostic(`chat usable ${readyMs} ms after sign-in; the store waits ${STORE_WAIT_MS} ms`);
        assert.ok(fake.framesOfType('connect').some((f) => f.payload.authToken === PAGE_USER.token));
        assert.match(locked.log(), /call Prompt\.Prompt/);

        await app.waitForOutput(/\[Secrets\] The system credential store has not answered in time/, STORE_WAIT_MS + 5000);
        locked.answer(unlock);
        await app.waitForOutput(/\[Secrets\] The system credential store answered late; using it again/, 5000);
        // Alive and signed in: a message goes out and its reply comes back.
        await sleep(500);
        assert.equal(app.child.exitCode, null, `the app ended:\n${app.stderr()}`);
        await sendChat(app.page, 'after the keyring');
        await app.page.waitForFunction(() => document.querySelector('.message-list')?.textContent.includes('You said: after the keyring'), { timeout: 10000 });
        const out = app.stdout() + app.stderr();
        assert.doesNotMatch(out, /No system credential store available/);
        assert.ok(!out.includes(PAGE_USER.token), 'the token was logged');

        // Kept either way (the keyring took it, or the owner-only file holds
        // it after Cancel): still signed in after a restart.
        quitFromPage(app.page);
        assert.equal((await app.exited).code, 0);
        await app.close();
        app = null;
        const file = join(home, '.local/share/kestrum-desktop/secrets.json');
        if (!unlock) assert.equal(statSync(file).mode & 0o777, 0o600);
        // The keyring that took the token is locked again at the next start,
        // and its password typed late once more: the token still comes in.
        if (unlock) locked.lock();
        const connectsBefore = fake.connects();
        app = await launchApp({ home, env });
        await usePageWith(app, service);
        if (unlock) {
          await app.waitForOutput(/\[Secrets\] The system credential store has not answered in time/, STORE_WAIT_MS + 5000);
          locked.answer(true);
        }
        const withToken = () => fake.framesOfType('connect').slice(connectsBefore).filter((f) => f.payload.authToken === PAGE_USER.token);
        await waitFor(() => withToken().length > 0, 20000, 'a connect with the token after the restart');
        await app.page.waitForSelector('.status-dot.connected', { timeout: 20000 });
        if (!unlock) {
          const after = fake.framesOfType('connect').slice(connectsBefore);
          assert.ok(after.every((f) => f.payload.authToken === PAGE_USER.token), JSON.stringify(after.map((f) => f.payload.authToken)));
        }
        assert.equal(app.child.exitCode, null);
      } finally {
        if (app) await app.close();
        await service.close();
        locked.stop();
        rmSync(home, { recursive: true, force: true });
      }
    });
  }
});

/** A session bus that starts no desktop service (no unlock dialog can be
 *  shown) with the real gnome-keyring on it, created unlocked. `lock()` and
 *  `unlock()` act on it as the user would; `cancelDialogs()` puts an unlock
 *  dialog on the bus whose user presses Escape every time. */
async function startRealKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrum-realkeyring-'));
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, 'data'), XDG_RUNTIME_DIR: dir };
  mkdirSync(join(dir, 'services'));
  const conf = join(dir, 'bus.conf');
  writeFileSync(
    conf,
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
      `<busconfig><type>session</type><listen>unix:tmpdir=${dir}</listen><servicedir>${join(dir, 'services')}</servicedir>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n',
  );
  const dbus = spawnSync('dbus-daemon', [`--config-file=${conf}`, '--fork', '--print-address=1', '--print-pid=1'], { env, encoding: 'utf8' });
  const [address, pid] = dbus.stdout.trim().split('\n').map((s) => s.trim());
  assert.ok(address && pid, `dbus-daemon did not start: ${dbus.stderr}`);
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const { keyring, up } = await startUnlockedKeyring(env);
  const control = join(repoRoot, 'tests/support/keyring_control.py');
  let dialog = null;
  const stop = () => {
    dialog?.kill('SIGTERM');
    keyring.kill('SIGTERM');
    try {
      process.kill(Number(pid), 'SIGTERM');
    } catch {
      /* gone */
    }
    rmSync(dir, { recursive: true, force: true });
  };
  if (!up) {
    stop();
    throw new Error('gnome-keyring did not come up on the private bus');
  }
  const run = (...args) => {
    const r = spawnSync('/usr/bin/python3', [control, ...args], { env, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
  };
  let cancelled = '';
  return {
    address,
    lock: () => run('lock'),
    unlock: () => run('unlock', 'test-password'),
    async cancelDialogs() {
      const ready = join(dir, 'dialog-ready');
      dialog = spawn('/usr/bin/python3', [control, 'prompter', '--ready-file', ready], { env, stdio: ['ignore', 'ignore', 'pipe'] });
      dialog.stderr.on('data', (d) => (cancelled += d.toString()));
      await waitFor(() => existsSync(ready), 10000, 'the unlock dialog');
    },
    cancelledDialogs: () => cancelled.match(/prompt cancelled/g)?.length ?? 0,
    /** What the keyring holds under `name` (while unlocked), or null. */
    value(name) {
      const r = spawnSync('secret-tool', ['lookup', 'user', name, 'server', 'ORLIX Desktop'], { env, encoding: 'utf8' });
      return r.status === 0 ? r.stdout : null;
    },
    stop,
  };
}

const secretsFileOf = (home) => join(home, '.local/share/kestrum-desktop/secrets.json');
const fileEntries = (home) => (existsSync(secretsFileOf(home)) ? JSON.parse(readFileSync(secretsFileOf(home), 'utf8')) : {});

test('a locked keyring that refuses at once: signed in across restarts, never a connect without the token, all moved into the keyring once unlocked', { timeout: 600000 }, async (t) => {
  for (const dialog of [false, true]) {
    await t.test(dialog ? 'the unlock dialog is cancelled' : 'no unlock dialog can be shown', async () => {
      const keyring = await startRealKeyring();
      const service = await startFakeService();
      const fake = addPageBehaviour(service, { chunkDelayMs: 20 });
      const home = mkdtempSync(join(tmpdir(), 'kestrum-secrets-locked-'));
      // The store asks the keyring again at every call, so no pause is waited out.
      const env = { DBUS_SESSION_BUS_ADDRESS: keyring.address, KESTRUM_SECRET_RETRY_MS: '0' };
      const tokenName = `user:${PAGE_USER.userId}/authToken`;
      let app;
      const restart = async () => {
        quitFromPage(app.page);
        assert.equal((await app.exited).code, 0);
        await app.close();
        app = await launchApp({ home, env });
        await usePageWith(app, service);
      };
      try {
        if (dialog) await keyring.cancelDialogs();
        keyring.lock();

        // Signed in while the keyring refuses: the token is kept in the
        // owner-only file and the link carries it.
        app = await launchApp({ home, env });
        await app.page.evaluate(() => {
          localStorage.clear();
          localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
        });
        await usePageWith(app, service);
        await signIn(app.page);
        await waitFor(() => fake.framesOfType('connect').some((f) => f.payload.authToken === PAGE_USER.token), 20000, 'a connect with the token');
        await app.waitForOutput(/\[Secrets\] The system credential store refused/, 20000);
        await waitFor(() => fileEntries(home)[tokenName] === PAGE_USER.token, 10000, 'the token in the owner-only file');
        assert.equal(statSync(secretsFileOf(home)).mode & 0o777, 0o600);
        if (dialog) assert.ok(keyring.cancelledDialogs() >= 1);

        // Restarted, still refused: signed in, and the token comes from the file.
        let connectsBefore = fake.framesOfType('connect').length;
        await restart();
        await waitFor(() => fake.framesOfType('connect').length > connectsBefore, 20000, 'a connect after the restart');

        // Unlocked, restarted: the token moves into the keyring and leaves the file.
        keyring.unlock();
        await restart();
        await waitFor(() => fileEntries(home)[tokenName] === undefined, 20000, 'the token to leave the file');
        assert.equal(keyring.value(tokenName), PAGE_USER.token);
        // Nothing the keyring holds stays in the file.
        for (const [name, value] of Object.entries(fileEntries(home))) assert.notEqual(keyring.value(name), value, name);

        // Locked again and restarted: the token cannot be read; no connect
        // goes out without it, and it connects once the keyring is unlocked.
        keyring.lock();
        connectsBefore = fake.framesOfType('connect').length;
        await restart();
        await app.waitForOutput(/\[Secrets\] The system credential store refused/, 20000);
        await sleep(5000);
        assert.equal(fake.framesOfType('connect').length, connectsBefore, 'a connect went out without the token');
        assert.equal(await app.page.evaluate(() => JSON.parse(localStorage.getItem('kestrum-auth')).state.isLoggedIn), true);
        keyring.unlock();
        await waitFor(() => fake.framesOfType('connect').length > connectsBefore, 60000, 'a connect once the keyring is unlocked');
        await app.page.waitForSelector('.status-dot.connected', { timeout: 20000 });
        const after = fake.framesOfType('connect').slice(connectsBefore);
        assert.ok(after.every((f) => f.payload.authToken === PAGE_USER.token), JSON.stringify(after.map((f) => f.payload.authToken)));
        const out = app.stdout() + app.stderr();
        assert.ok(!out.includes(PAGE_USER.token), 'the token was logged');
        assert.doesNotMatch(out, /No system credential store available/);
      } finally {
        if (app) await app.close();
        await service.close();
        keyring.stop();
        rmSync(home, { recursive: true, force: true });
      }
    });
  }
});
