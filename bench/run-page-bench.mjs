#!/usr/bin/env node
// The page's work in the real app, against the fake service (not a test;
// prints figures):
//   1. a long streamed reply: 200,000 characters in 10,000 chat.chunk frames,
//      sent at 1,000 chunks a second (--rate N for another rate; a few tokens
//      a second per chunk is what a real reply streams); prints chunks per second rendered, the longest frame
//      while streaming, the page's main-thread time per chunk over the first
//      and the last 1,000 chunks (and their ratio), and whether the final
//      text is exact;
//   2. opening a conversation with 5,000 stored messages: time from the
//      page's start to the newest 50 on screen, against the same start with
//      an empty conversation.
// Usage (under a display): xvfb-run -a node bench/run-page-bench.mjs [--rate N] [--smoke] [--trace FILE]
//   --smoke  a small run (2,000 chunks, 500 messages) that only checks the
//            benchmark still works.
//   --trace FILE  writes the renderer's trace of the streamed reply (open it
//            in the browser's performance panel) to see what makes a long frame.
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const lib = (p) => import(pathToFileURL(join(here, '../tests', p)).href);
const { startFakeService } = await lib('fake-service/service.mjs');
const { openSignedIn, answerConnects, waitConnected, sendChat, CONVERSATION_ID } = await lib('e2e/lib/signed_in.mjs');
// A reply that looks like one: headings, paragraphs, lists, code, tables.
const { makeReply } = await lib('e2e/lib/long_reply.mjs');

const smoke = process.argv.includes('--smoke');
const CHUNKS = smoke ? 2000 : 10000;
const CHUNK_CHARS = 20;
const WINDOW = smoke ? 200 : 1000;
const STORED = smoke ? 500 : 5000;
// Chunks a second the fake service sends (--rate N), in bursts about every 5 ms.
const RATE = Number(process.argv[process.argv.indexOf('--rate') + 1]) || 1000;
const BURST = Math.max(1, Math.round((RATE * 5) / 1000));
const PACE_MS = (BURST * 1000) / RATE;
const TRACE = process.argv.includes('--trace') ? process.argv[process.argv.indexOf('--trace') + 1] : null;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function streaming(service) {
  const app = await openSignedIn(service);
  try {
    const { page } = app;
    await waitConnected(page);
    const reply = makeReply(CHUNKS * CHUNK_CHARS);
    // Bursts of BURST chunks every PACE_MS: faster than a real reply, yet
    // spread enough that frames can be timed while it streams.
    service.onMessage('chat.send', (frame, session) => {
      let i = 0;
      const burst = () => {
        for (const end = Math.min(CHUNKS, i + BURST); i < end; i++) {
          session.send('chat.chunk', { delta: reply.slice(i * CHUNK_CHARS, (i + 1) * CHUNK_CHARS) });
        }
        if (i < CHUNKS) setTimeout(burst, PACE_MS);
        else session.send('chat.done', {});
      };
      burst();
    });
    // Count chunks as the page receives them, and time every frame.
    await page.evaluate((total) => {
      const s = (window.__bench = { chunks: 0, first: 0, last: 0, frames: [], done: false });
      window.addEventListener(
        'kestrum:channel',
        (ev) => {
          if (typeof ev.detail !== 'string' || !ev.detail.includes('"chat.chunk"')) return;
          if (s.chunks === 0) s.first = performance.now();
          s.chunks += 1;
          s.last = performance.now();
        },
        true,
      );
      let prev = performance.now();
      const frame = (t) => {
        if (s.chunks > 0 && !s.done) s.frames.push({ at: t, ms: t - prev, arriving: s.chunks < total });
        prev = t;
        if (!s.done) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, CHUNKS);
    if (TRACE) await page.tracing.start({ path: TRACE, categories: ['devtools.timeline', 'blink.user_timing', 'disabled-by-default-devtools.timeline'] });
    await sendChat(page, 'a long answer please');
    // Main-thread time against chunks received, sampled while it streams.
    const samples = [];
    const deadline = Date.now() + 600_000;
    for (;;) {
      const [m, state] = await Promise.all([
        page.metrics(),
        page.evaluate(() => ({ chunks: window.__bench.chunks, streaming: !!document.querySelector('[data-testid="streaming"]') })),
      ]);
      samples.push({ task: m.TaskDuration * 1000, chunks: state.chunks });
      if (state.chunks >= CHUNKS && !state.streaming) break;
      if (Date.now() > deadline) throw new Error(`stalled at ${state.chunks} chunks`);
      await sleep(20);
    }
    if (TRACE) await page.tracing.stop();
    const end = await page.evaluate(() => {
      const s = window.__bench;
      s.done = true;
      const rendered = performance.now();
      // Frames while chunks still arrive, and the ones after the last chunk
      // (the finished reply replacing the streamed one).
      const worst = (fs) => Math.max(0, ...fs.map((f) => f.ms));
      return {
        first: s.first,
        rendered,
        worst: worst(s.frames),
        worstArriving: worst(s.frames.filter((f) => f.arriving)),
        worstAfter: worst(s.frames.filter((f) => !f.arriving)),
        frames: s.frames.length,
      };
    });
    const shown = await page.evaluate(() => {
      const rows = document.querySelectorAll('.message-assistant[data-testid="message"]');
      const last = rows[rows.length - 1];
      return last?.querySelector('.markdown-plain')?.textContent ?? null;
    });
    const stored = await page.evaluate(
      (id) => JSON.parse(localStorage.getItem(`kestrum-messages-${id}`) || '[]').filter((m) => m.role === 'assistant').pop()?.content,
      CONVERSATION_ID,
    );
    // Task time per chunk between two chunk counts, interpolated between samples.
    const taskAt = (c) => {
      for (let i = 1; i < samples.length; i++) {
        const a = samples[i - 1];
        const b = samples[i];
        if (b.chunks >= c) return b.chunks === a.chunks ? b.task : a.task + ((b.task - a.task) * (c - a.chunks)) / (b.chunks - a.chunks);
      }
      return samples[samples.length - 1].task;
    };
    const perChunk = (from, to) => (taskAt(to) - taskAt(from)) / (to - from);
    const firstCost = perChunk(0, WINDOW);
    const lastCost = perChunk(CHUNKS - WINDOW, CHUNKS);
    const seconds = (end.rendered - end.first) / 1000;
    console.log(`streamed reply: ${reply.length} chars in ${CHUNKS} chunks, sent at ${RATE} chunks/s`);
    console.log(`  chunks rendered per second: ${(CHUNKS / seconds).toFixed(0)} (${seconds.toFixed(2)} s in all)`);
    console.log(
      `  longest frame while streaming: ${end.worst.toFixed(1)} ms (goal <= 50 ms; ${end.frames} frames): ` +
        `${end.worstArriving.toFixed(1)} ms while chunks arrive, ${end.worstAfter.toFixed(1)} ms once the last has arrived`,
    );
    console.log(
      `  page main-thread time per chunk: first ${WINDOW} ${firstCost.toFixed(3)} ms, last ${WINDOW} ${lastCost.toFixed(3)} ms, ` +
        `last/first ${(lastCost / firstCost).toFixed(2)}x (goal <= 2x; ${samples.length} samples)`,
    );
    console.log(`  final text exact: shown ${shown === reply}, stored ${stored === reply}`);
    return shown === reply && stored === reply;
  } finally {
    await app.close();
  }
}

async function history(service, count) {
  const messages = [];
  for (let i = 0; i < count; i++) {
    messages.push({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content: `message ${i}: ${'some words '.repeat(8)}` });
  }
  const app = await openSignedIn(service, { messages });
  try {
    const { page } = app;
    const want = Math.min(50, count);
    const times = [];
    for (let run = 0; run < 3; run++) {
      await page.evaluateOnNewDocument((want) => {
        const mark = () => {
          const rows = document.querySelectorAll('[data-testid="message"]').length;
          const ready = want === 0 ? !!document.querySelector('.empty-state') : rows >= want;
          if (ready && !window.__shownAt) window.__shownAt = performance.now();
        };
        new MutationObserver(mark).observe(document, { childList: true, subtree: true });
      }, want);
      await page.reload();
      await page.waitForFunction(() => window.__shownAt, { timeout: 30000 });
      const { shownAt, rows } = await page.evaluate(() => ({
        shownAt: window.__shownAt,
        rows: document.querySelectorAll('[data-testid="message"]').length,
      }));
      if (want && rows !== want) throw new Error(`expected the newest ${want} messages, saw ${rows}`);
      times.push(shownAt);
    }
    times.sort((a, b) => a - b);
    return times[1];
  } finally {
    await app.close();
  }
}

const service = await startFakeService();
answerConnects(service);
let ok = true;
try {
  ok = await streaming(service);
  const full = await history(service, STORED);
  const empty = await history(service, 0);
  console.log(
    `conversation of ${STORED} stored messages: newest 50 shown ${full.toFixed(0)} ms after the page started ` +
      `(empty conversation: ${empty.toFixed(0)} ms; ratio ${(full / empty).toFixed(2)}x, +${(full - empty).toFixed(0)} ms)`,
  );
} finally {
  await service.close();
}
process.exit(ok ? 0 : 1);
