// The OpenClaw gateway as published on the npm registry, not a fake.
//
// Short form (every run): the release the app installs is checked against
// its registry entry: the Node it asks for is the one the app checks, and
// nothing it depends on comes from outside the registry.
//
// Full form (KESTRUM_REAL_OPENCLAW=1): a private Node of the needed version
// comes from the registry's `node` package, and the user already has another
// release of OpenClaw installed globally with it. kestrum-cmd checks the
// prerequisites (which name the user's OpenClaw for what it is) and installs
// the pinned release into the app's own prefix; the user's OpenClaw and its
// ~/.openclaw stay byte for byte as they were. The user's own gateway,
// started by hand on the app's port, is named by the status and the start
// and left running by the stop. The real app then starts the gateway itself: once
// while another user listens on the gateway's ::1 address (nothing reaches
// that listener, the status bar says why), then for real. The page pairs
// its device through the app with no manual step, connects, lists the
// gateway's skills, and a chat request goes through the gateway to the model
// provider (a fake one here), whose refusal is shown. Downloads are kept
// under ~/.cache/kestrum-real-openclaw (or KESTRUM_OPENCLAW_CACHE) between
// runs. The gateway's update step and discovery broadcast are switched off
// through its environment variables; it is reached on 127.0.0.1 only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync } from 'node:fs';
import { createServer } from 'node:http';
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

// Every file, link and folder under `dir`, with its bytes: a digest that
// changes with any change to the tree.
function treeDigest(dir) {
  const hash = createHash('sha256');
  const walk = (p) => {
    const st = lstatSync(p);
    if (st.isSymbolicLink()) hash.update(`L ${p} ${readlinkSync(p)}\n`);
    else if (st.isDirectory()) {
      hash.update(`D ${p} ${st.mode}\n`);
      for (const name of readdirSync(p).sort()) walk(join(p, name));
    } else {
      hash.update(`F ${p} ${st.mode} ${st.size}\n`);
      hash.update(readFileSync(p));
    }
  };
  walk(dir);
  return hash.digest('hex');
}

// The model provider the gateway is configured with: it records each request
// and refuses it, so the page shows the gateway's model error.
function fakeProvider() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body });
      res.writeHead(401, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'fake provider refuses this key', type: 'invalid_request_error', code: 'invalid_api_key' } }));
    });
  });
  return new Promise((res) => server.listen(0, '127.0.0.1', () => res({ server, requests, port: server.address().port })));
}

// A listener on [::1]:port of another user (nobody), as another local user
// could start one: it counts the connections it is given. Only root can run
// a program as another user here.
function foreignV6Listener(port, dir) {
  const script = join(dir, 'squatter.mjs');
  const got = join(dir, 'squatter.got');
  const code = [
    "import { appendFileSync } from 'node:fs';",
    "import { createServer } from 'node:net';",
    `const server = createServer((c) => { appendFileSync(${JSON.stringify(got)}, 'x'); c.destroy(); });`,
    `server.listen({ host: '::1', port: ${port}, ipv6Only: true }, () => console.log('ready'));`,
  ].join('\n');
  execFileSync('sh', ['-c', `cat > ${JSON.stringify(script)}`], { input: code });
  chmodSync(dir, 0o777);
  chmodSync(script, 0o644);
  // The Node running this test, which every user may run.
  const child = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, script], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const ready = new Promise((res, rej) => {
    child.stdout.once('data', () => res());
    child.once('exit', (code) => rej(new Error(`the ::1 listener ended (${code}): ${err}`)));
  });
  return { child, ready, connections: () => (existsSync(got) ? readFileSync(got, 'utf8').length : 0) };
}

// A running gateway from the app's own copy under `home`.
function gatewayProcess(home) {
  const own = join(home, '.kestrum/openclaw/runtime');
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(own)) return true;
    } catch {
      /* gone */
    }
  }
  return false;
}

async function seedPage(page, settings) {
  await page.evaluate((settings) => {
    localStorage.clear();
    localStorage.setItem(
      'kestrum-auth',
      JSON.stringify({ state: { userId: 'u1', phone: '13800000000', authToken: 'tok', isLoggedIn: true, createdAt: null }, version: 0 }),
    );
    localStorage.setItem('kestrum-settings-u1', JSON.stringify({ state: settings, version: 11 }));
    localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
  }, settings);
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });
}

// Whether the npm registry answers (the registry's own words for a failure
// to reach it).
function registryUnreachable(e) {
  return /ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ETIMEDOUT|network/i.test(String(e.stderr || e.message));
}

function npmEnv(home, cache) {
  const env = {
    ...process.env,
    HOME: home,
    PATH: '/usr/bin:/bin',
    npm_config_cache: join(cache, 'npm'),
    npm_config_update_notifier: 'false',
    npm_config_audit: 'false',
    npm_config_fund: 'false',
  };
  for (const key of ['registry', 'cafile']) {
    const v = npmConfig(key);
    if (v) env[`npm_config_${key}`] = v;
  }
  return env;
}

test('npm installs the published release into a fresh home and writes nothing into ~/.openclaw', { timeout: 1800000 }, async (t) => {
  const { release, node: needed } = appRelease();
  const cache = process.env.KESTRUM_OPENCLAW_CACHE || join(homedir(), '.cache/kestrum-real-openclaw');
  let node;
  try {
    npmView(`openclaw@${release}`, ['version']);
    node = privateNode(cache, needed.split('.')[0]);
  } catch (e) {
    if (registryUnreachable(e)) return t.skip('the npm registry is not reachable');
    throw e;
  }
  const home = mkdtempSync(join(tmpdir(), 'kestrum-npm-home-'));
  const userPrefix = join(home, '.nvm/versions/node', node.version);
  mkdirSync(join(userPrefix, 'bin'), { recursive: true });
  symlinkSync(node.bin, join(userPrefix, 'bin/node'));
  const host = commandHost(npmEnv(home, cache));
  try {
    const installed = await host.call(
      'install_openclaw',
      { provider: 'openai', apiKey: 'sk-not-used', model: 'gpt-4o', userId: 'u1', onProgress: { $channel: true } },
      1200000,
    );
    assert.equal(installed.ok?.success, true, `${JSON.stringify(installed)}\n${host.log().slice(-4000)}`);
    assert.ok(existsSync(join(home, '.kestrum/openclaw/runtime/bin/openclaw')));
    for (const name of ['.openclaw', '.clawdbot'])
      assert.equal(existsSync(join(home, name)), false, `~/${name} was written: ${readdirSync(home).join(', ')}`);
    // The release's install scripts ran, with the app's places.
    assert.ok(existsSync(join(home, '.kestrum/openclaw/install-home')));
  } finally {
    host.close();
    rmSync(home, { recursive: true, force: true });
  }
});

const statusText = (page) => page.$eval('[data-testid="status-bar"]', (e) => e.textContent);

test(
  'the published gateway: installed beside the user’s own, started by the app, paired and reached by the page, a chat through it',
  { skip: !full && 'set KESTRUM_REAL_OPENCLAW=1 (downloads the gateway from the npm registry)', timeout: 1800000 },
  async (t) => {
    const began = Date.now();
    const { release, node: needed } = appRelease();
    const cache = process.env.KESTRUM_OPENCLAW_CACHE || join(homedir(), '.cache/kestrum-real-openclaw');
    const node = privateNode(cache, needed.split('.')[0]);
    const home = mkdtempSync(join(tmpdir(), 'kestrum-real-openclaw-'));
    // The user's Node, found by the app where a version manager puts it.
    const userPrefix = join(home, '.nvm/versions/node', node.version);
    mkdirSync(join(userPrefix, 'bin'), { recursive: true });
    symlinkSync(node.bin, join(userPrefix, 'bin/node'));
    const port = await rig.freePort();
    const env = {
      ...process.env,
      HOME: home,
      PATH: '/usr/bin:/bin',
      npm_config_prefix: userPrefix,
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
    const userNpm = { ...env, PATH: `${userPrefix}/bin:/usr/bin:/bin` };
    let provider = null;
    let host = null;
    let app = null;
    let squatter = null;
    // Outside HOME (which only its owner may enter), for the other user.
    const squatterDir = mkdtempSync(join(tmpdir(), 'kestrum-squatter-'));
    try {
      // The user's own OpenClaw, another release, installed globally before the app's.
      const other = '2026.8.2';
      // npm, run by the user's Node (first on PATH), installs into the user's prefix.
      execFileSync('npm', ['install', '-g', '--no-audit', '--no-fund', `openclaw@${other}`], {
        env: userNpm,
        stdio: 'inherit',
        timeout: 1200000,
      });
      const globalPackage = join(userPrefix, 'lib/node_modules/openclaw');
      const globalBefore = { pkg: treeDigest(globalPackage), bin: readlinkSync(join(userPrefix, 'bin/openclaw')) };
      // The user's own OpenClaw folder (its install may have made it).
      const usersFolder = join(home, '.openclaw');
      const usersFolderBefore = existsSync(usersFolder) ? treeDigest(usersFolder) : null;

      provider = await fakeProvider();
      host = commandHost(env);
      const pre = await host.call('check_openclaw_prerequisites', {});
      assert.equal(pre.ok.node_installed, true, JSON.stringify(pre));
      assert.equal(pre.ok.node_version, node.version);
      assert.equal(pre.ok.error, '');
      assert.equal(pre.ok.openclaw_installed, false, JSON.stringify(pre));
      assert.equal(pre.ok.other_openclaw, `OpenClaw ${other} is installed on this computer; the app uses its own ${release}`);

      const installed = await host.call(
        'install_openclaw',
        {
          provider: 'openai',
          apiKey: 'sk-not-used',
          model: 'gpt-4o',
          baseUrl: `http://127.0.0.1:${provider.port}/v1`,
          userId: 'u1',
          port,
          onProgress: { $channel: true },
        },
        1200000,
      );
      assert.equal(installed.ok?.success, true, JSON.stringify(installed));
      const token = installed.ok.token;
      const own = join(home, '.kestrum/openclaw/runtime/bin/openclaw');
      const version = execFileSync(own, ['--version'], { env: userNpm, encoding: 'utf8' });
      assert.match(version, new RegExp(`\\b${release.replace(/\./g, '\\.')}\\b`));
      // The user's OpenClaw: the same release, the same bytes.
      assert.deepEqual({ pkg: treeDigest(globalPackage), bin: readlinkSync(join(userPrefix, 'bin/openclaw')) }, globalBefore);
      assert.match(execFileSync(join(userPrefix, 'bin/openclaw'), ['--version'], { env: userNpm, encoding: 'utf8' }), new RegExp(other.replace(/\./g, '\\.')));
      const afterInstall = await host.call('check_openclaw_prerequisites', {});
      assert.equal(afterInstall.ok.openclaw_installed, true);
      assert.match(afterInstall.ok.openclaw_version, new RegExp(release.replace(/\./g, '\\.')));
      // The app's install wrote nothing into the user's own OpenClaw folder.
      assert.equal(existsSync(usersFolder) ? treeDigest(usersFolder) : null, usersFolderBefore, '~/.openclaw changed');

      // The user's own gateway, started by hand on the app's port: the app's
      // status, start and stop leave it alone and name it.
      const usersEnv = { ...userNpm };
      delete usersEnv.OPENCLAW_CONFIG_PATH;
      delete usersEnv.OPENCLAW_STATE_DIR;
      const usersGateway = spawn(join(userPrefix, 'bin/openclaw'), ['gateway', '--port', String(port), '--bind', 'loopback', '--token', 'the-users-own-token', '--allow-unconfigured'], {
        env: usersEnv,
        detached: true,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let usersLog = '';
      usersGateway.stdout.on('data', (d) => (usersLog += d));
      usersGateway.stderr.on('data', (d) => (usersLog += d));
      const usersExit = new Promise((r) => usersGateway.once('exit', r));
      try {
        await until(
          async () => {
            if (usersGateway.exitCode !== null) assert.fail(`the user's own gateway ended:\n${usersLog}`);
            return (await fetch(`http://127.0.0.1:${port}/health`).then((r) => r.status).catch(() => 0)) !== 0;
          },
          180000,
          'the user’s own gateway listening',
        );
        const whose = new RegExp(`^Port ${port} is in use by another OpenClaw of this user \\(pid \\d+\\), not the app's$`);
        const status = (await host.call('get_local_openclaw_status', { port })).ok;
        assert.equal(status.running, false, JSON.stringify(status));
        assert.equal(status.pid, null);
        assert.match(status.foreign_listener, whose);
        const refused = await host.call('start_local_openclaw', { port, userId: 'u1' }, 180000);
        assert.match(JSON.stringify(refused), /Cannot start OpenClaw: Port \d+ is in use by another OpenClaw of this user/);
        const stoppedOwn = await host.call('stop_local_openclaw', {});
        assert.equal(stoppedOwn.ok, null, JSON.stringify(stoppedOwn));
        await new Promise((r) => setTimeout(r, 2000));
        assert.equal(usersGateway.exitCode, null, `the user's own gateway was ended:\n${usersLog}`);
        assert.equal(gatewayProcess(home), false, 'the app started its gateway beside the user’s');
      } finally {
        const signal = (sig) => {
          try {
            process.kill(-usersGateway.pid, sig);
          } catch {
            /* gone */
          }
        };
        signal('SIGTERM');
        const killer = setTimeout(() => signal('SIGKILL'), 10000);
        await usersExit;
        clearTimeout(killer);
      }
      host.close();
      // What the user's own gateway left in its folder: the app's gateway,
      // started, paired and chatted through below, changes none of it.
      const usersFolderAfterOwnRun = existsSync(usersFolder) ? treeDigest(usersFolder) : null;

      const settings = {
        mode: 'openclaw',
        openclawSubMode: 'deploy',
        deployType: 'local',
        localOpenclawInstalled: true,
        localOpenclawAutoStart: true,
        localOpenclawAutoBridge: false,
        localOpenclawPort: port,
        localOpenclawToken: token,
        deployModelMode: 'custom',
        locale: 'en',
        serverUrl: 'ws://127.0.0.1:9/ws',
      };
      app = await rig.launchApp({ home, keepHome: true, env: { PATH: '/usr/bin:/bin' } });
      const page = app.page;

      // Another user takes the gateway's ::1 address while the app starts it:
      // the start fails with the reason, nothing reaches that listener.
      const rootHere = process.getuid && process.getuid() === 0;
      if (rootHere) {
        await seedPage(page, settings);
        // The app's gateway has been spawned and is booting.
        await until(() => gatewayProcess(home), 60000, 'the gateway the app starts');
        squatter = foreignV6Listener(port, squatterDir);
        await squatter.ready;
        // The start's failure, or (once the page looked again) the listener
        // it found: either way the words name the other program.
        await page.waitForFunction(
          () => document.querySelector('[data-testid="status-bar"]')?.textContent.includes('in use by another program'),
          { timeout: 120000 },
        );
        const text = await statusText(page);
        assert.match(
          text,
          /(The local OpenClaw could not start: Cannot start OpenClaw: |Another program listens on the local OpenClaw port \d+; the app does not connect to it \()Port \d+ is in use by another program/,
        );
        const status = (await rig.invokeInPage(page, 'get_local_openclaw_status', { port })).value;
        assert.equal(status.running, false, JSON.stringify(status));
        assert.match(status.foreign_listener, /in use by another program/);
        await new Promise((r) => setTimeout(r, 3000));
        assert.equal(squatter.connections(), 0, 'a connection reached the other user’s listener');
        squatter.child.kill('SIGKILL');
        await new Promise((r) => squatter.child.once('exit', r));
        squatter = null;
      } else {
        t.diagnostic('the ::1 listener of another user is left out: it needs root to run as another user');
      }

      // The app starts its gateway, pairs the page's device and the page connects by itself.
      await seedPage(page, settings);
      await page.waitForSelector('.status-indicator.connected', { timeout: 180000 });
      const connectedText = await statusText(page);
      assert.doesNotMatch(connectedText, /not yet paired|approve this device|could not start/i);
      const logs = app.stdout();
      assert.match(logs, /Approved this app's device [0-9a-f]{12} on the local OpenClaw gateway/);

      await page.click('.my-skills-btn');
      await page.waitForSelector('.active-skills-panel');
      await page.waitForFunction(() => document.querySelectorAll('.active-skill-item').length > 0, { timeout: 60000 });
      await page.keyboard.press('Escape');

      await page.type('.chat-input', 'hello through the local gateway');
      await page.click('.btn-send');
      await until(() => provider.requests.length > 0, 120000, 'the model request from the gateway');
      assert.match(provider.requests[0].body, /hello through the local gateway/);
      await page.waitForFunction(
        () => [...document.querySelectorAll('[data-testid="message"]')].some((m) => /Error|401|refuses/i.test(m.textContent)),
        { timeout: 120000 },
      );

      const stopped = await rig.invokeInPage(page, 'stop_local_openclaw', {});
      assert.equal(stopped.ok, true, JSON.stringify(stopped));
      const status = (await rig.invokeInPage(page, 'get_local_openclaw_status', { port })).value;
      assert.equal(status.running, false);
      assert.deepEqual({ pkg: treeDigest(globalPackage), bin: readlinkSync(join(userPrefix, 'bin/openclaw')) }, globalBefore);
      assert.equal(existsSync(usersFolder) ? treeDigest(usersFolder) : null, usersFolderAfterOwnRun, '~/.openclaw changed while the app ran its gateway');
      t.diagnostic(`full form took ${Math.round((Date.now() - began) / 1000)} s`);
    } finally {
      squatter?.child.kill('SIGKILL');
      if (app) {
        await rig.invokeInPage(app.page, 'stop_local_openclaw', {}).catch(() => {});
        await app.close();
      }
      host?.close();
      provider?.server.close();
      rmSync(home, { recursive: true, force: true });
      rmSync(squatterDir, { recursive: true, force: true });
    }
  },
);
