// The MCP bridge program (the bundled scripts/mcp-bridge.mjs of the build)
// against a small fake stdio MCP server.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import http from 'node:http';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const buildDir = process.env.KESTRUM_BUILD_DIR ?? join(root, 'build');
const BRIDGE = join(buildDir, 'scripts', 'mcp-bridge.mjs');
const FAKE = join(here, 'fixtures', 'fake-mcp-server.mjs');
const TOKEN = 'test-token-0123456789';

const work = mkdtempSync(join(tmpdir(), 'mcp-bridge-test-'));
const bridges = [];
after(() => {
  for (const b of bridges) b.child.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function fakeServer(name, { tools = ['echo'], env, extra = [] } = {}) {
  const pidfile = join(work, `${name}-${Math.random().toString(16).slice(2)}.pid`);
  return {
    entry: { args: [FAKE, '--name', name, '--tools', tools.join(','), '--pidfile', pidfile, ...extra],
             command: 'node', env: env ?? {}, name },
    pidfile,
  };
}

function writeConfig(entries) {
  const path = join(work, `config-${Math.random().toString(16).slice(2)}.json`);
  writeFileSync(path, JSON.stringify(entries, null, 2));
  return path;
}

// Starts the bridge and resolves once it has announced its port.
function startBridge(configPath, { token = TOKEN } = {}) {
  const env = { ...process.env };
  delete env.MCP_BRIDGE_TOKEN;
  if (token !== null) env.MCP_BRIDGE_TOKEN = token;
  const child = spawn(process.execPath, [BRIDGE, configPath], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const bridge = { child, out: '', err: '', port: 0, exited: null };
  bridges.push(bridge);
  child.stdout.on('data', (c) => { bridge.out += c; });
  child.stderr.on('data', (c) => { bridge.err += c; });
  bridge.exit = new Promise((res) => child.on('exit', (code, sig) => { bridge.exited = { code, sig }; res(bridge.exited); }));
  return new Promise((resolveStart, reject) => {
    const timer = setTimeout(() => reject(new Error(`no announcement: ${bridge.out} ${bridge.err}`)), 10000);
    const look = () => {
      const m = /^MCP_BRIDGE_PORT=(\d+)\n/.exec(bridge.out);
      if (m) {
        clearTimeout(timer);
        bridge.port = Number(m[1]);
        resolveStart(bridge);
      }
    };
    child.stdout.on('data', look);
    bridge.exit.then(() => { clearTimeout(timer); resolveStart(bridge); });
  });
}

function request(bridge, method, path, { token = TOKEN, body, headers = {} } = {}) {
  return new Promise((res, rej) => {
    const h = { Host: `127.0.0.1:${bridge.port}`, ...headers };
    if (token !== null) h.Authorization = `Bearer ${token}`;
    let data;
    if (body !== undefined) {
      data = JSON.stringify(body);
      h['Content-Type'] = 'application/json';
      h['Content-Length'] = Buffer.byteLength(data);
    }
    const req = http.request({ host: '127.0.0.1', port: bridge.port, method, path, headers: h }, (r) => {
      let text = '';
      r.setEncoding('utf8');
      r.on('data', (c) => { text += c; });
      r.on('end', () => res({ status: r.statusCode, json: text ? JSON.parse(text) : null }));
    });
    req.on('error', rej);
    if (data) req.write(data);
    req.end();
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function waitFor(cond, ms = 5000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return true;
    await sleep(50);
  }
  return false;
}

test('the bundled bridge exists in the build', () => {
  assert.ok(existsSync(BRIDGE), `missing ${BRIDGE}`);
});

test('lists the tools of every server and calls them with the configured env', async () => {
  const a = fakeServer('alpha', { tools: ['echo', 'sum'], env: { FAKE_MARK: 'from-config' } });
  const b = fakeServer('beta', { tools: ['look'] });
  const bridge = await startBridge(writeConfig([a.entry, b.entry]));
  assert.ok(bridge.port > 0);
  assert.match(bridge.out, /^MCP_BRIDGE_PORT=\d+\n$/);

  const tools = await request(bridge, 'GET', '/tools');
  assert.equal(tools.status, 200);
  const names = tools.json.tools.map((t) => `${t.server}/${t.name}`).sort();
  assert.deepEqual(names, ['alpha/echo', 'alpha/sum', 'beta/look']);
  const echo = tools.json.tools.find((t) => t.name === 'echo');
  assert.deepEqual(Object.keys(echo).sort(), ['description', 'inputSchema', 'name', 'server']);
  assert.equal(echo.description, 'The echo tool of alpha');
  assert.equal(echo.inputSchema.type, 'object');

  const call = await request(bridge, 'POST', '/call', {
    body: { server: 'alpha', tool: 'echo', arguments: { text: 'hi' } },
  });
  assert.equal(call.status, 200);
  const payload = JSON.parse(call.json.content[0].text);
  assert.deepEqual(payload, { tool: 'echo', arguments: { text: 'hi' }, mark: 'from-config' });

  // The token never reaches the servers; the rest of the environment does.
  const other = await request(bridge, 'POST', '/call', { body: { server: 'beta', tool: 'look' } });
  assert.equal(JSON.parse(other.json.content[0].text).mark, null);
  bridge.child.kill('SIGTERM');
  await bridge.exit;
});

test('unknown tools and servers answer a JSON error', async () => {
  const a = fakeServer('alpha');
  const bridge = await startBridge(writeConfig([a.entry]));
  const cases = [
    [{ server: 'alpha', tool: 'nope' }, 502, /nope not found/],
    [{ server: 'ghost', tool: 'echo' }, 404, /Unknown MCP server: ghost/],
    [{ tool: 'echo' }, 400, /Missing 'server'/],
    [{ server: 'alpha', tool: 'echo', arguments: [1] }, 400, /arguments/],
  ];
  for (const [body, status, pattern] of cases) {
    const r = await request(bridge, 'POST', '/call', { body });
    assert.equal(r.status, status, JSON.stringify(body));
    assert.match(r.json.error, pattern);
  }
  bridge.child.kill('SIGKILL');
});

test('reload re-reads the config and restarts only what changed', async () => {
  const a = fakeServer('alpha');
  const b = fakeServer('beta', { tools: ['one'] });
  const config = writeConfig([a.entry, b.entry]);
  const bridge = await startBridge(config);
  assert.equal((await request(bridge, 'GET', '/tools')).json.tools.length, 2);
  const alphaPid = Number(readFileSync(a.pidfile, 'utf8'));
  const betaPid = Number(readFileSync(b.pidfile, 'utf8'));

  const b2 = fakeServer('beta', { tools: ['one', 'two'] });
  const c = fakeServer('gamma', { tools: ['three'] });
  writeFileSync(config, JSON.stringify([a.entry, b2.entry, c.entry]));
  const reload = await request(bridge, 'POST', '/reload', { body: {} });
  assert.equal(reload.status, 200);

  const names = (await request(bridge, 'GET', '/tools')).json.tools.map((t) => `${t.server}/${t.name}`).sort();
  assert.deepEqual(names, ['alpha/echo', 'beta/one', 'beta/two', 'gamma/three']);
  assert.equal(Number(readFileSync(a.pidfile, 'utf8')), alphaPid, 'unchanged server kept');
  assert.ok(await waitFor(() => !alive(betaPid)), 'changed server restarted');

  writeFileSync(config, JSON.stringify([a.entry]));
  await request(bridge, 'POST', '/reload', { body: {} });
  assert.deepEqual((await request(bridge, 'GET', '/tools')).json.tools.map((t) => t.server), ['alpha']);

  writeFileSync(config, 'not json');
  const bad = await request(bridge, 'POST', '/reload', { body: {} });
  assert.equal(bad.status, 500);
  assert.match(bad.json.error, /Reload failed/);
  assert.equal((await request(bridge, 'GET', '/tools')).json.tools.length, 1, 'a bad config keeps the servers');
  bridge.child.kill('SIGKILL');
});

test('refuses requests without the token, with an Origin, or for another Host', async () => {
  const bridge = await startBridge(writeConfig([]));
  const cases = [
    [{ token: null }, 401],
    [{ token: 'wrong-token' }, 401],
    [{ token: `${TOKEN}x` }, 401],
    [{ headers: { Origin: 'http://evil.example' } }, 403],
    [{ headers: { Origin: 'null' } }, 403],
    [{ headers: { Host: `localhost:${bridge.port}` } }, 403],
    [{ headers: { Host: 'evil.example' } }, 403],
    [{}, 200],
  ];
  for (const [opts, status] of cases) {
    const r = await request(bridge, 'GET', '/tools', opts);
    assert.equal(r.status, status, JSON.stringify(opts));
  }
  const post = await request(bridge, 'POST', '/call', { token: null, body: { server: 'a', tool: 'b' } });
  assert.equal(post.status, 401);
  bridge.child.kill('SIGKILL');
});

test('a bridge started without a token refuses to run', async () => {
  const bridge = await startBridge(writeConfig([]), { token: null });
  const { code } = await bridge.exit;
  assert.notEqual(code, 0);
  assert.equal(bridge.port, 0);
});

test('its servers are stopped when the bridge is killed outright', async () => {
  const a = fakeServer('alpha');
  const b = fakeServer('beta');
  const bridge = await startBridge(writeConfig([a.entry, b.entry]));
  await request(bridge, 'GET', '/tools');
  const pids = [a, b].map((s) => Number(readFileSync(s.pidfile, 'utf8')));
  assert.ok(pids.every(alive));
  bridge.child.kill('SIGKILL');
  await bridge.exit;
  assert.ok(await waitFor(() => pids.every((p) => !alive(p)), 8000), 'servers still running');
});

test('its servers are stopped when the bridge is terminated', async () => {
  const a = fakeServer('alpha');
  const bridge = await startBridge(writeConfig([a.entry]));
  await request(bridge, 'GET', '/tools');
  const pid = Number(readFileSync(a.pidfile, 'utf8'));
  bridge.child.kill('SIGTERM');
  await bridge.exit;
  assert.ok(await waitFor(() => !alive(pid), 8000));
});

test('keeps its own output sparse: chatty and broken servers add one line at most', async () => {
  const noisy = fakeServer('noisy', { extra: ['--stderr-lines', '200'] });
  const broken = { args: [], command: 'no-such-mcp-server-program', env: {}, name: 'broken' };
  const bridge = await startBridge(writeConfig([noisy.entry, broken, { name: 'x' }]));
  const tools = await request(bridge, 'GET', '/tools');
  assert.deepEqual(tools.json.tools.map((t) => t.server), ['noisy']);
  // The load that answered /tools has written its one problem line.
  assert.ok(await waitFor(() => /broken/.test(bridge.err)), bridge.err);
  const lines = (bridge.out + bridge.err).split('\n').filter(Boolean);
  assert.ok(lines.length <= 2, lines.join('\n'));
  assert.match(bridge.out, /^MCP_BRIDGE_PORT=\d+\n$/);
  assert.match(bridge.err, /broken/);
  const call = await request(bridge, 'POST', '/call', { body: { server: 'broken', tool: 'x' } });
  assert.equal(call.status, 503);
  bridge.child.kill('SIGKILL');
});

test('keeps serving after its output pipes have lost their reader', async () => {
  const a = fakeServer('alpha');
  const config = writeConfig([a.entry]);
  const bridge = await startBridge(config);
  bridge.child.stdout.destroy();
  bridge.child.stderr.destroy();
  // A reload that fails to start a server writes a line to the lost pipe.
  writeFileSync(config, JSON.stringify([a.entry, { args: [], command: 'no-such-mcp-program', env: {}, name: 'b' }]));
  // Each reload answers after its problem line went to the lost pipe; the
  // second one runs only once the first (and what its write stirred up) is done.
  for (let i = 0; i < 2; i++) {
    const reload = await request(bridge, 'POST', '/reload', { body: {} });
    assert.equal(reload.status, 200);
    assert.deepEqual(reload.json.failed, ['b']);
  }
  const tools = await request(bridge, 'GET', '/tools');
  assert.equal(tools.status, 200);
  assert.deepEqual(tools.json.tools.map((t) => t.server), ['alpha']);
  assert.equal(bridge.exited, null);
  bridge.child.kill('SIGKILL');
});

test('a slow server does not hold up the others; its tools come once it is ready', async () => {
  const fast = fakeServer('fast');
  const slow = fakeServer('slow', { tools: ['late'], extra: ['--init-delay', '9000'] });
  const bridge = await startBridge(writeConfig([fast.entry, slow.entry]));
  const t0 = Date.now();
  const first = await request(bridge, 'GET', '/tools');
  assert.ok(Date.now() - t0 < 8500, 'the first answer waits about seven seconds at most');
  assert.deepEqual(first.json.tools.map((t) => t.server), ['fast']);
  const call = await request(bridge, 'POST', '/call', { body: { server: 'fast', tool: 'echo' } });
  assert.equal(call.status, 200);
  assert.ok(await waitFor(async () => (await request(bridge, 'GET', '/tools')).json.tools.length === 2, 5000));
  bridge.child.kill('SIGKILL');
});

test('a server still starting up is stopped with the bridge', async () => {
  const slow = fakeServer('slow', { extra: ['--init-delay', '30000'] });
  const bridge = await startBridge(writeConfig([slow.entry]));
  assert.ok(await waitFor(() => existsSync(slow.pidfile) && readFileSync(slow.pidfile, 'utf8') !== ''));
  const pid = Number(readFileSync(slow.pidfile, 'utf8'));
  await sleep(300);
  bridge.child.kill('SIGKILL');
  await bridge.exit;
  assert.ok(await waitFor(() => !alive(pid), 8000), 'the starting server outlived the bridge');
});
