#!/usr/bin/env node
// Start and memory of the desktop app against the engine's floor (not a
// test; prints figures). The floor is build/kestrum-floor: one web view
// loading a tiny page from the same custom scheme with the same flags,
// renderer choice and web channel bridge. App and floor start alternately,
// each from a fresh HOME, and the medians are compared:
//   - first paint: process start (the spawn) to the first frame the page
//     draws, from the page's own paint timing ('first-paint', and
//     'first-contentful-paint' for the first text or image), put on the
//     spawn's clock through performance.timeOrigin (both are the system's
//     wall clock); goal: within 1.25x the floor's
//   - navigation start: process start to the page's load starting (the
//     native side's own start; what comes after it is the page's)
//   - cold start: process start to the page's `load` event and to its bridge
//     being ready (timestamps taken inside the page, so the polling of the
//     debugging port does not count)
//   - memory, once the page has settled, summed over all processes of each:
//     resident (RSS), proportional (PSS, shared pages counted once) and
//     private (written pages no other process maps: heaps, stacks, caches),
//     and the private memory of the main process alone (the native side);
//     goal: private memory within the floor's plus 10 MiB
//   - 1000 sequential frontend_log calls from the page (app only)
// Usage (under a display): xvfb-run -a node bench/run-app-bench.mjs [--runs 5]
//   [--bundle DIR]  also runs the floor serving DIR (e.g. the built page),
//                   which tells the engine's share from the page bundle's.
//   [--signed-in]   the app starts signed in against the fake service (its
//                   HOME copied from one prepared first), so the first screen
//                   is the workspace and the link connects; the floor as before.
//   [--compare PROGRAM]  also runs another build of the app (e.g. one of an
//                   earlier commit) in the same interleaved runs; may be given
//                   more than once.
import { closeSync, cpSync, fsyncSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { loadavg } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// The rig and its packages live in tests/ (npm install there first).
const { launchApp, quitFromPage, appPath } = await import(pathToFileURL(join(here, '../tests/e2e/lib/app.mjs')).href);
const { processTree: tree } = await import(pathToFileURL(join(here, '../tests/e2e/lib/proc.mjs')).href);

const args = process.argv.slice(2);
const opt = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const runs = Number(opt('--runs')) || 5;
const bundle = opt('--bundle');
const compare = args.flatMap((a, i) => (a === '--compare' && args[i + 1] ? [args[i + 1]] : []));
const settleMs = 1500;

function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    // Private memory counts dirty pages only: clean private pages are
    // mostly library code that happens to be mapped by no other process at
    // that moment, which says more about the machine than about the app.
    return { rss: kb('Rss'), pss: kb('Pss'), priv: kb('Private_Dirty') };
  } catch {
    return { rss: 0, pss: 0, priv: 0 };
  }
}

function memoryOf(pid) {
  const pids = tree(pid);
  // The first process is the program itself (the native side, the web
  // engine's browser part); the others are the engine's helpers.
  const sum = { processes: pids.length, rss: 0, pss: 0, priv: 0, mainPriv: 0 };
  for (const p of pids) {
    const r = rollup(p);
    if (p === pid) sum.mainPriv = r.priv / 1024;
    sum.rss += r.rss / 1024;
    sum.pss += r.pss / 1024;
    sum.priv += r.priv / 1024;
  }
  return sum;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(program, env, signedInHome) {
  // A signed-in start runs in a copy of the prepared HOME, left as it was.
  const home = signedInHome && program !== 'kestrum-floor' ? mkdtempSync(join(tmpdir(), 'kestrum-bench-')) : undefined;
  if (home) cpSync(signedInHome, home, { recursive: true });
  const app = await launchApp({ program, env, ...(home ? { home } : {}) });
  try {
    await app.page.waitForFunction(
      () => document.readyState === 'complete' && performance.getEntriesByType('navigation')[0]?.loadEventEnd > 0,
      { timeout: 30000 },
    );
    // The first frame may come after `load` (a page that renders from script).
    await app.page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, {
      timeout: 30000,
    });
    const t = await app.page.evaluate(() => ({
      origin: performance.timeOrigin,
      load: performance.getEntriesByType('navigation')[0].loadEventEnd,
      ready: performance.getEntriesByName('kestrum-bridge-ready')[0]?.startTime ?? null,
      paint: performance.getEntriesByName('first-paint')[0]?.startTime ?? null,
      contentful: performance.getEntriesByName('first-contentful-paint')[0].startTime,
    }));
    await sleep(settleMs);
    const mem = memoryOf(app.child.pid);
    const renderer = (app.stdout().match(/Scene graph: (\w+)/) ?? [])[1] ?? '?';
    let roundTrip = null;
    if (!program) roundTrip = await frontendLogRoundTrips(app.page);
    return {
      navMs: t.origin - app.startedAt,
      paintMs: t.origin + (t.paint ?? t.contentful) - app.startedAt,
      contentfulMs: t.origin + t.contentful - app.startedAt,
      loadMs: t.origin + t.load - app.startedAt,
      readyMs: t.ready === null ? app.readyMs : t.origin + t.ready - app.startedAt,
      ...mem,
      renderer,
      roundTrip,
    };
  } finally {
    await app.close();
    if (home) rmSync(home, { recursive: true, force: true });
  }
}

// A HOME in which the app is signed in against the fake service, with one
// short conversation stored; the app quits through the page so that its
// storage is written out.
async function prepareSignedIn(service) {
  const { openSignedIn, answerConnects } = await import(pathToFileURL(join(here, '../tests/e2e/lib/signed_in.mjs')).href);
  answerConnects(service);
  const home = mkdtempSync(join(tmpdir(), 'kestrum-bench-home-'));
  const app = await openSignedIn(service, {
    home,
    messages: [
      { role: 'user', content: 'Hello' },
      { role: 'assistant', content: 'Hello! How can I help you today?' },
    ],
  });
  quitFromPage(app.page);
  await app.exited;
  await app.close();
  return home;
}

function frontendLogRoundTrips(page) {
  return page.evaluate(async () => {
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

const kinds = [
  { name: 'app', program: undefined, env: {} },
  { name: 'floor', program: 'kestrum-floor', env: {} },
];
if (bundle) kinds.push({ name: 'floor+bundle', program: 'kestrum-floor', env: { KESTRUM_FLOOR_PAGE: resolve(bundle) } });
compare.forEach((p, i) => kinds.push({ name: `compare${compare.length > 1 ? i + 1 : ''}`, program: resolve(p), env: {} }));
const extra = kinds.slice(2).map((k) => k.name);

// A program linked moments ago has pages the system has not written to disk
// yet; while they are dirty, every process mapping them counts them as its
// own dirty memory (2 MiB for the app). Written out first, they count as
// clean, as on any installed copy.
for (const k of kinds) {
  const fd = openSync(appPath(k.program), 'r');
  try {
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}

let service = null;
let signedInHome;
if (args.includes('--signed-in')) {
  const { startFakeService } = await import(pathToFileURL(join(here, '../tests/fake-service/service.mjs')).href);
  service = await startFakeService();
  signedInHome = await prepareSignedIn(service);
}

const loadBefore = loadavg()[0];
const results = Object.fromEntries(kinds.map((k) => [k.name, []]));
for (let i = 0; i < runs; i++) {
  // Alternate who goes first, so neither always meets a warmer cache.
  const order = i % 2 ? [...kinds].reverse() : kinds;
  for (const k of order) results[k.name].push(await measure(k.program, k.env, signedInHome));
}
if (service) await service.close();
if (signedInHome) rmSync(signedInHome, { recursive: true, force: true });

const med = (name, key) => median(results[name].map((r) => r[key]));
const rows = [
  ['cold start to navigation start', 'navMs', 'ms'],
  ['cold start to first paint', 'paintMs', 'ms'],
  ['cold start to first contentful paint', 'contentfulMs', 'ms'],
  ['cold start to page load', 'loadMs', 'ms'],
  ['cold start to bridge ready', 'readyMs', 'ms'],
  ['resident memory (RSS, summed)', 'rss', 'MiB'],
  ['proportional memory (PSS)', 'pss', 'MiB'],
  ['private memory', 'priv', 'MiB'],
  ['  of it the main process', 'mainPriv', 'MiB'],
];
console.log(
  `load average ${loadBefore.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after; ` +
  `${runs} interleaved runs${signedInHome ? ', app signed in' : ''}; medians. scene graph: app ${results.app[0].renderer}, floor ${results.floor[0].renderer}; ` +
    `processes: app ${results.app[0].processes}, floor ${results.floor[0].processes}`,
);
const head = ['figure', 'app', 'floor', 'app/floor', 'app-floor'];
head.push(...extra);
console.log(head.join(' | '));
for (const [label, key, unit] of rows) {
  const a = med('app', key);
  const f = med('floor', key);
  const cells = [label, `${a.toFixed(1)} ${unit}`, `${f.toFixed(1)} ${unit}`, `${(a / f).toFixed(2)}x`, `${(a - f).toFixed(1)} ${unit}`];
  for (const name of extra) cells.push(`${med(name, key).toFixed(1)} ${unit} (${(med(name, key) / f).toFixed(2)}x)`);
  console.log(cells.join(' | '));
}
for (const k of kinds)
  console.log(`first paint of each run, ${k.name}: ${results[k.name].map((r) => r.paintMs.toFixed(0)).join(' ')} ms`);
const goal = (what, ok) => console.log(`${what}: ${ok ? 'met' : 'NOT met'}`);
const paintRatio = med('app', 'paintMs') / med('floor', 'paintMs');
goal(`first paint app/floor ${paintRatio.toFixed(2)}x (goal <= 1.25x)`, paintRatio <= 1.25);
const privMore = med('app', 'priv') - med('floor', 'priv');
goal(
  `private memory app-floor ${privMore >= 0 ? '+' : ''}${privMore.toFixed(1)} MiB (${(privMore * 1.048576).toFixed(1)} MB; goal <= +10 MiB)`,
  privMore <= 10,
);
const rt = results.app.map((r) => r.roundTrip).filter((x) => x !== null);
if (rt.length) {
  const ms = median(rt);
  console.log(`1000 sequential frontend_log calls (app): ${ms.toFixed(0)} ms (${(ms / 1000).toFixed(3)} ms per call)`);
}
