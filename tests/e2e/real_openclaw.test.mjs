// The OpenClaw gateway as published on the npm registry, not a fake.
//
// Short form (every run): the release the app installs is checked against
// its registry entry: the Node it asks for is the one the app checks, and
// nothing it depends on comes from outside the registry.
//
// Full form (KESTRUM_REAL_OPENCLAW=1): a private Node of the needed version
// comes from the registry's `node` package; kestrum-cmd checks the
// prerequisites, installs the release into a private prefix and starts it
// with the app's own configuration; the real app's page connects with its
// signed device and the token (the device is approved with the gateway's own
// CLI, as the user would), lists the gateway's skills, and the gateway is
// stopped. Downloads are kept under ~/.cache/kestrum-real-openclaw (or
// KESTRUM_OPENCLAW_CACHE) between runs. The gateway's update step and
// discovery broadcast are switched off through its environment variables;
// it is reached on 127.0.0.1 only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const build = process.env.KESTRUM_BUILD_DIR || join(root, 'build');

// The release and the Node it needs, as the app itself has them.
function appRelease() {
  const header = readFileSync(join(root, 'runtimes/openclaw_install.h'), 'utf8');
  const release = header.match(/kOpenclawRelease = "([^"]+)"/)[1];
  const node = header.match(/kOpenclawNodeMinimum\{(\d+), (\d+), (\d+)\}/).slice(1).join('.');
  return { release, node };
}

function npmView(spec, fields) {
  const out = execFileSync('npm', ['view', spec, ...fields, '--json'], { encoding: 'utf8', timeout: 60000 });
  return JSON.parse(out);
}

test('the release the app installs asks for the Node the app checks and installs from the registry alone', async (t) => {
  const { release, node } = appRelease();
  let info;
  try {
    info = npmView(`openclaw@${release}`, ['version', 'engines', 'dependencies']);
  } catch (e) {
    // Without the registry there is nothing to compare with.
    if (/ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ETIMEDOUT|network/i.test(String(e.stderr || e.message)))
      return t.skip('the npm registry is not reachable');
    throw e;
  }
  assert.equal(info.version, release);
  assert.equal(info.engines.node, `>=${node}`);
  for (const [name, spec] of Object.entries(info.dependencies))
    assert.doesNotMatch(spec, /^(git|github:|https?:|git\+|[\w-]+\/[\w.-]+(#.*)?$)/, `${name}@${spec} is not from the registry`);
});

const full = process.env.KESTRUM_REAL_OPENCLAW === '1';
const rig = full ? await import('./lib/app.mjs') : null;

function npmConfig(key) {
  const v = execFileSync('npm', ['config', 'get', key], { encoding: 'utf8' }).trim();
  return v && v !== 'null' && v !== 'undefined' ? v : null;
}

// A Node of the needed major version from the registry's `node` package, kept in the cache.
function privateNode(cache, major) {
  const dir = join(cache, `node${major}`);
  const bin = join(dir, 'node_modules/node/bin/node');
  if (!existsSync(bin)) {
    mkdirSync(dir, { recursive: true });
    execFileSync('npm', ['install', '--prefix', dir, '--no-audit', '--no-fund', `node@${major}`], { stdio: 'inherit', timeout: 600000 });
  }
  const version = execFileSync(bin, ['--version'], { encoding: 'utf8' }).trim();
  return { bin, version };
}

// kestrum-cmd --serve: one request at a time, its result line.
function commandHost(env) {
  const child = spawn(join(build, 'kestrum-cmd'), ['--serve'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => (log += d.toString()));
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = new Map();
  lines.on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if ('channel' in msg) return;
    waiting.get(msg.id)?.(msg);
    waiting.delete(msg.id);
  });
  let next = 1;
  return {
    call(cmd, args, timeoutMs = 120000) {
      const id = next++;
      return new Promise((res, rej) => {
        const t = setTimeout(() => rej(new Error(`${cmd} did not answer in time\n${log.slice(-4000)}`)), timeoutMs);
        waiting.set(id, (m) => {
          clearTimeout(t);
          res(m);
        });
        child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      });
    },
    log: () => log,
    close() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}

async function until(fn, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) assert.fail(`${what} not seen in time`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

test(
  'the published gateway: installed, started with the app configuration, reached by the page, stopped',
  { skip: !full && 'set KESTRUM_REAL_OPENCLAW=1 (downloads the gateway from the npm registry)', timeout: 900000 },
  async () => {
    const { release, node: needed } = appRelease();
    const cache = process.env.KESTRUM_OPENCLAW_CACHE || join(homedir(), '.cache/kestrum-real-openclaw');
    const node = privateNode(cache, needed.split('.')[0]);
    const home = mkdtempSync(join(tmpdir(), 'kestrum-real-openclaw-'));
    const prefix = join(home, '.nvm/versions/node', node.version);
    mkdirSync(join(prefix, 'bin'), { recursive: true });
    symlinkSync(node.bin, join(prefix, 'bin/node'));
    const port = await rig.freePort();
    const env = {
      ...process.env,
      HOME: home,
      PATH: '/usr/bin:/bin',
      npm_config_prefix: prefix,
      npm_config_cache: join(cache, 'npm'),
      npm_config_update_notifier: 'false',
      npm_config_audit: 'false',
      npm_config_fund: 'false',
      OPENCLAW_NO_AUTO_UPDATE: '1',
      OPENCLAW_DISABLE_BONJOUR: '1',
      OPENCLAW_SKIP_CHANNELS: '1',
    };
    for (const key of ['registry', 'cafile']) {
      const v = npmConfig(key);
      if (v) env[`npm_config_${key}`] = v;
    }
    const host = commandHost(env);
    let app = null;
    const userDir = join(home, '.kestrum/openclaw/users/u1');
    const gatewayEnv = { ...env, PATH: `${prefix}/bin:/usr/bin:/bin`, OPENCLAW_CONFIG_PATH: join(userDir, 'openclaw.json'), OPENCLAW_STATE_DIR: join(userDir, 'state') };
    try {
      const pre = await host.call('check_openclaw_prerequisites', {});
      assert.equal(pre.ok.node_installed, true, JSON.stringify(pre));
      assert.equal(pre.ok.node_version, node.version);
      assert.equal(pre.ok.error, '');

      const installed = await host.call(
        'install_openclaw',
        { provider: 'openai', apiKey: 'sk-not-used', model: '', baseUrl: 'http://127.0.0.1:9/v1', userId: 'u1', port, onProgress: { $channel: true } },
        900000,
      );
      assert.equal(installed.ok?.success, true, JSON.stringify(installed));
      const token = installed.ok.token;
      const version = execFileSync(join(prefix, 'bin/openclaw'), ['--version'], { env: gatewayEnv, encoding: 'utf8' });
      assert.match(version, new RegExp(`\\b${release.replace(/\./g, '\\.')}\\b`));

      const started = await host.call('start_local_openclaw', { port, userId: 'u1' }, 120000);
      assert.deepEqual(started, { id: started.id, ok: 'started' }, host.log().slice(-4000));

      app = await rig.launchApp({ home, keepHome: true, env: { PATH: '/usr/bin:/bin' } });
      const page = app.page;
      await page.evaluate(
        (url, token) => {
          localStorage.clear();
          localStorage.setItem(
            'kestrum-auth',
            JSON.stringify({ state: { userId: 'u1', phone: '13800000000', authToken: 'tok', isLoggedIn: true, createdAt: null }, version: 0 }),
          );
          localStorage.setItem(
            'kestrum-settings-u1',
            JSON.stringify({
              state: { mode: 'openclaw', openclawSubMode: 'selfhosted', selfhostedType: 'remote', openclawUrl: url, openclawToken: token, locale: 'en', serverUrl: 'ws://127.0.0.1:9/ws' },
              version: 11,
            }),
          );
          localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
        },
        `ws://127.0.0.1:${port}`,
        token,
      );
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });

      // A new device: the gateway asks for its approval and the status bar says so.
      await page.waitForFunction(() => document.body.textContent.includes('Device not yet paired'), { timeout: 30000 });
      const pending = await until(
        () => {
          const out = execFileSync(join(prefix, 'bin/openclaw'), ['devices', 'list', '--json'], { env: gatewayEnv, encoding: 'utf8', timeout: 60000 });
          const list = JSON.parse(out.slice(out.indexOf('{')));
          return (list.pending || [])[0];
        },
        30000,
        'the pending pairing request',
      );
      execFileSync(join(prefix, 'bin/openclaw'), ['devices', 'approve', pending.requestId], { env: gatewayEnv, timeout: 60000 });
      await page.waitForSelector('.status-indicator.connected', { timeout: 30000 });

      await page.click('.my-skills-btn');
      await page.waitForSelector('.active-skills-panel');
      await page.waitForFunction(() => document.querySelectorAll('.active-skill-item').length > 0, { timeout: 30000 });

      const stopped = await host.call('stop_local_openclaw', {});
      assert.equal('err' in stopped, false, JSON.stringify(stopped));
      const status = await host.call('get_local_openclaw_status', { port });
      assert.equal(status.ok.running, false);
    } finally {
      await app?.close();
      await host.call('stop_local_openclaw', {}, 20000).catch(() => {});
      host.close();
      rmSync(home, { recursive: true, force: true });
    }
  },
);
