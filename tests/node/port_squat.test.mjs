// Another user of the machine listening first on a runtime's port: the app,
// run as an ordinary user that cannot look into the squatter's process,
// refuses to start the runtime instead of taking the squatter for it, and
// the squatter is sent nothing (no health check, no gateway token, no model
// key). Needs root (to run both sides as other users) and a built kestrum-cmd.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort } from '../e2e/lib/app.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.env.KESTRUM_BUILD_DIR || resolve(here, '../../build');
const cmd = join(build, 'kestrum-cmd');
const python = '/usr/bin/python3';
const APP_UID = 4242;
const SQUATTER_UID = 65534;
const haveSetpriv = (() => {
  try {
    execFileSync('setpriv', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
const skip =
  (process.getuid?.() !== 0 && 'needs root to run the two sides as other users') ||
  (!haveSetpriv && 'setpriv is missing') ||
  (!existsSync(cmd) && `kestrum-cmd not built: ${cmd}`) ||
  (!existsSync(python) && 'no /usr/bin/python3');

// An HTTP server of another user that answers 200 to everything and prints
// each request (line, headers and body) as one JSON line.
function startSquatter(port) {
  const code = `
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    def answer(self):
        n = int(self.headers.get('content-length') or 0)
        body = self.rfile.read(n).decode('utf-8', 'replace') if n else ''
        print(json.dumps({'line': self.requestline, 'headers': dict(self.headers), 'body': body}), flush=True)
        self.send_response(200)
        self.send_header('content-type', 'application/json')
        self.end_headers()
        self.wfile.write(b'{"ok":true,"status":"live"}')
    do_GET = do_POST = do_PUT = answer
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', ${port}), H)
print('ready', flush=True)
s.serve_forever()
`;
  const child = spawn('setpriv', [`--reuid=${SQUATTER_UID}`, `--regid=${SQUATTER_UID}`, '--clear-groups', python, '-c', code], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  const ready = new Promise((res, rej) => {
    child.stdout.on('data', (d) => {
      out += d.toString();
      if (out.includes('ready\n')) res();
    });
    child.once('exit', (c) => rej(new Error(`squatter exited ${c}`)));
  });
  return {
    ready,
    requests: () => out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)),
    stop: () => child.kill('SIGKILL'),
  };
}

function chownTree(path, uid) {
  chownSync(path, uid, uid);
  if (statSync(path).isDirectory()) for (const n of readdirSync(path)) chownTree(join(path, n), uid);
}

function writeExecutable(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
  chmodSync(path, 0o755);
}

// Runs one command in kestrum-cmd as the app's (ordinary) user; its result line.
function runAsAppUser(home, name, args) {
  return new Promise((res) => {
    const child = spawn(
      'setpriv',
      [`--reuid=${APP_UID}`, `--regid=${APP_UID}`, '--clear-groups', cmd, name, JSON.stringify(args)],
      { env: { PATH: `${home}/bin:/usr/bin:/bin`, HOME: home, LANG: 'C.UTF-8' }, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    let out = '';
    child.stdout.on('data', (d) => (out += d.toString()));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.once('exit', () => {
      clearTimeout(timer);
      const last = out.trim().split('\n').pop() || '{}';
      res(JSON.parse(last));
    });
  });
}

const runtimes = [
  {
    name: 'OpenClaw',
    command: 'start_local_openclaw',
    prepare(home) {
      writeFileSync(join(mkdirp(home, '.kestrum/openclaw/users/u1'), 'openclaw.json'), '{"gateway":{"auth":{"token":"gw-secret"}}}');
      // The app's own copy of the gateway, as the real one does when its
      // port is taken: it gives up.
      writeExecutable(join(home, '.kestrum/openclaw/runtime/bin/openclaw'), '#!/bin/sh\necho "EADDRINUSE" >&2\nexit 1\n');
    },
    args: (port) => ({ port, userId: 'u1' }),
  },
  {
    name: 'CoPaw',
    command: 'start_local_copaw',
    prepare(home) {
      const dir = mkdirp(home, '.kestrum/copaw');
      writeFileSync(join(dir, 'llm-config.json'), JSON.stringify({ provider: 'qwen', api_key: 'sk-secret' }));
      writeExecutable(join(dir, 'venv/bin/copaw'), '#!/bin/sh\necho "address in use" >&2\nexit 1\n');
    },
    args: (port) => ({ port }),
  },
];

function mkdirp(home, rel) {
  const p = join(home, rel);
  mkdirSync(p, { recursive: true });
  return p;
}

for (const rt of runtimes) {
  test(`${rt.name}: another user's listener on the port refuses the start and gets nothing`, { skip }, async () => {
    const port = await freePort();
    const squatter = startSquatter(port);
    const home = mkdtempSync(join(tmpdir(), 'kestrum-squat-'));
    try {
      await squatter.ready;
      rt.prepare(home);
      chownTree(home, APP_UID);
      const answer = await runAsAppUser(home, rt.command, rt.args(port));
      assert.deepEqual(answer, { err: `Cannot start ${rt.name}: Port ${port} is in use by another program` });
      assert.deepEqual(squatter.requests(), []);
    } finally {
      squatter.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
}
