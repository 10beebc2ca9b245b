#!/usr/bin/env node
// Measures the desktop app on this machine (not a test; prints figures):
//   - cold start: process start to the page loaded with its bridge ready (ms)
//   - memory: resident set of the app and all its web-engine processes
//     (RSS summed, and PSS, which counts shared pages once)
//   - 1000 sequential frontend_log calls from the page (total and per call)
// Usage (under a display, e.g. xvfb-run -a): node bench/run-app-bench.mjs [--runs 3]
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// The rig and its packages live in tests/ (npm install there first).
const { launchApp } = await import(pathToFileURL(join(here, '../tests/e2e/lib/app.mjs')).href);
const { processTree: tree, procKb: kb } = await import(pathToFileURL(join(here, 'proc.mjs')).href);

const args = process.argv.slice(2);
const runs = Number(args[args.indexOf('--runs') + 1]) || 3;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const starts = [];
let memory;
let roundTrip;
for (let i = 0; i < runs; i++) {
  const app = await launchApp();
  starts.push(app.readyMs);
  if (i === runs - 1) {
    await new Promise((r) => setTimeout(r, 1000)); // let the page settle
    const pids = tree(app.child.pid);
    memory = {
      processes: pids.length,
      rssMiB: pids.reduce((s, p) => s + kb(p, 'status', 'VmRSS'), 0) / 1024,
      pssMiB: pids.reduce((s, p) => s + kb(p, 'smaps_rollup', 'Pss'), 0) / 1024,
    };
    roundTrip = await app.page.evaluate(async () => {
      const call = (i) =>
        new Promise((resolve) => {
          const callId = `bench-${i}`;
          const on = (ev) => {
            if (JSON.parse(ev.detail).callId !== callId) return;
            window.removeEventListener('kestrum:reply', on);
            resolve();
          };
          window.addEventListener('kestrum:reply', on);
          window.dispatchEvent(
            new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId, cmd: 'frontend_log', args: { msg: `bench ${i}` } }) }),
          );
        });
      const t0 = performance.now();
      for (let i = 0; i < 1000; i++) await call(i);
      return performance.now() - t0;
    });
  }
  await app.close();
}

console.log(`cold start to page loaded: median ${median(starts)} ms (runs: ${starts.join(', ')} ms)`);
console.log(
  `memory: ${memory.processes} processes, RSS ${memory.rssMiB.toFixed(1)} MiB summed, PSS ${memory.pssMiB.toFixed(1)} MiB`,
);
console.log(`1000 sequential frontend_log calls: ${roundTrip.toFixed(0)} ms (${(roundTrip / 1000).toFixed(3)} ms per call)`);
