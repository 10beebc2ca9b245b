// A download whose process is killed mid-way (SIGKILL, nothing runs after)
// leaves its hidden partial file in Downloads; the next start of the app
// removes it, and nothing else there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appPath, launchApp } from './lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `check` until it holds; the test's own timeout ends a wait that never does. */
async function until(check) {
  while (!check()) await sleep(50);
}

test('a partial download left by a killed run is removed at the next start', { timeout: 120000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'kestrum-e2e-partial-'));
  const downloads = join(home, 'Downloads');
  mkdirSync(downloads);
  writeFileSync(join(downloads, 'notes.part'), "the user's");
  // A body that starts and never ends.
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(1 << 30) });
    res.write(Buffer.alloc(1 << 20, 120));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  let app;
  try {
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config') };
    const url = `http://127.0.0.1:${server.address().port}/big.bin`;
    const cmd = spawn(appPath('kestrum-cmd'), ['download_file', JSON.stringify({ url, fileName: 'big.bin' })], {
      env,
      stdio: 'ignore',
    });
    const partial = () => readdirSync(downloads).filter((n) => /^\.\d+-\d+\.part$/.test(n));
    await until(() => partial().length === 1);
    const [left] = partial();
    assert.equal(left.split('-')[0], `.${cmd.pid}`);
    cmd.kill('SIGKILL');
    await new Promise((r) => cmd.once('exit', r));
    assert.deepEqual(partial(), [left], 'a killed run leaves its partial file');

    app = await launchApp({ home, env: { XDG_CONFIG_HOME: join(home, '.config') } });
    await until(() => partial().length === 0);
    assert.deepEqual(readdirSync(downloads), ['notes.part']);
  } finally {
    await app?.close();
    server.closeAllConnections?.();
    server.close();
    rmSync(home, { recursive: true, force: true });
  }
});
