// The benchmarks are not run in CI, but they must keep working: a tiny run
// of each checks that it still starts the app (and its floor), completes,
// and prints its figures. The figures themselves are not judged here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, repoRoot } from './lib/app.mjs';

function runBench(script, args) {
  return new Promise((resolve) => {
    execFile(process.execPath, [join(repoRoot, 'bench', script), ...args], { timeout: 180_000 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }),
    );
  });
}

test('start and memory benchmark against the floor: one run prints every figure and both goals', async (t) => {
  if (!existsSync(join(buildDir(), 'kestrum-floor'))) return t.skip('the floor program is not built');
  const r = await runBench('run-app-bench.mjs', ['--runs', '1']);
  assert.equal(r.code, 0, r.stderr);
  for (const figure of [
    'cold start to navigation start',
    'cold start to first paint',
    'cold start to first contentful paint',
    'cold start to page load',
    'cold start to bridge ready',
    'private memory',
    'proportional memory \\(PSS\\)',
  ]) {
    assert.match(r.stdout, new RegExp(`${figure} \\| [\\d.]+ \\w+ \\| [\\d.]+ \\w+ \\| [\\d.]+x`), r.stdout);
  }
  // Each goal is printed with its ratio or difference against the floor of the same run.
  assert.match(r.stdout, /first paint app\/floor [\d.]+x \(goal <= 1\.25x\): (met|NOT met)/, r.stdout);
  assert.match(r.stdout, /private memory app-floor [+-][\d.]+ MiB \([-\d.]+ MB; goal <= \+10 MiB\): (met|NOT met)/, r.stdout);
});

test('start benchmark signed in against the fake service: one run prints first paint and memory', async () => {
  const r = await runBench('run-app-bench.mjs', ['--runs', '1', '--signed-in']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /1 interleaved runs, app signed in; medians/, r.stdout);
  for (const figure of ['cold start to first paint', 'private memory']) {
    assert.match(r.stdout, new RegExp(`${figure} \\| [\\d.]+ \\w+ \\| [\\d.]+ \\w+ \\| [\\d.]+x`), r.stdout);
  }
});

test('page benchmark, small run: the streamed reply arrives exact and the history figure prints', async () => {
  const r = await runBench('run-page-bench.mjs', ['--smoke']);
  assert.equal(r.code, 0, r.stdout + r.stderr);
  assert.match(r.stdout, /final text exact: shown true, stored true/);
  assert.match(r.stdout, /newest 50 shown \d+ ms after the page started/);
});
