// The MCP bridge outlives the run that started it (Quit leaves children
// running). Started again by a later run, the earlier run's bridge is ended
// first, so one bridge runs however many runs started one. Two runs of the
// real kestrum-cmd with the real bridge script, one after the other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.env.KESTRUM_BUILD_DIR || resolve(here, '../../build');
const cmd = join(build, 'kestrum-cmd');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(args, env) {
  return new Promise((res, rej) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.once('error', rej);
    child.once('exit', (code) => res({ code, out, err }));
  });
}

/** Running bridges (not their watchdogs) started for `config`. */
function bridgesFor(config) {
  const found = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z') continue;
      const argv = readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0');
      if (argv.some((w) => w.endsWith('mcp-bridge.mjs')) && argv.includes(config)) found.push(Number(d));
    } catch {
      /* gone */
    }
  }
  return found;
}

test('a bridge started by two successive runs leaves one bridge', { timeout: 120000 }, async () => {
  assert.ok(existsSync(cmd), `kestrum-cmd not built: ${cmd}`);
  const home = mkdtempSync(join(tmpdir(), 'kestrum-bridge-runs-'));
  const kestrum = join(home, '.kestrum');
  mkdirSync(kestrum);
  chmodSync(kestrum, 0o700);
  const config = join(kestrum, 'mcp-config.json');
  writeFileSync(config, JSON.stringify({ mcpServers: {} }));
  const env = { ...process.env, HOME: home };
  try {
    const first = await run(['start_mcp_bridge', '{}'], env);
    assert.equal(first.code, 0, first.err);
    const afterFirst = bridgesFor(config);
    assert.equal(afterFirst.length, 1, 'the first run leaves its bridge running');

    const second = await run(['start_mcp_bridge', '{}'], env);
    assert.equal(second.code, 0, second.err);
    const afterSecond = bridgesFor(config);
    assert.equal(afterSecond.length, 1, `one bridge: ${afterSecond}`);
    assert.notEqual(afterSecond[0], afterFirst[0]);
    assert.match(second.err, new RegExp(`Ended the MCP bridge left by an earlier run \\(pid ${afterFirst[0]}\\)`));
  } finally {
    for (const pid of bridgesFor(config)) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        /* gone */
      }
    }
    // The bridges' own clean-up (their MCP servers) before the folder goes.
    for (let i = 0; i < 100 && bridgesFor(config).length; i++) await sleep(50);
    rmSync(home, { recursive: true, force: true });
  }
});
