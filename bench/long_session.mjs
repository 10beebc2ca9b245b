#!/usr/bin/env node
// Soak benchmark of one long conversation in the real app (not a test; prints
// figures). The app is signed in against the fake service, which answers each
// chat message with a streamed reply; every reply is checked in local storage
// before the next message goes out.
//
// Printed at reply 20 and every 50 replies: anonymous memory (RssAnon) of the
// main process and of the page's renderer, the page's JS heap in use, CPU seconds per reply of both
// (over the last 10 replies), wall time per reply and the stored message count.
// At the end: the goals (page CPU per reply at the last reply at most 1.5 times
// that at reply 20; anonymous memory at most 150 MB above the freshly signed-in
// app; every reply kept in storage or handed to memory extraction).
//
// Usage (build first; npm install in tests/):
//   xvfb-run -a node bench/long_session.mjs [--replies 300] [--chars 20000] [--chunks 100]
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const lib = (p) => import(pathToFileURL(join(here, '../tests', p)).href);
const { startFakeService } = await lib('fake-service/service.mjs');
const { CONVERSATION_ID, answerConnects, openSignedIn, sendChat, waitConnected } = await lib('e2e/lib/signed_in.mjs');
const { processTree, procKb } = await import(pathToFileURL(join(here, '../tests/e2e/lib/proc.mjs')).href);

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const REPLIES = opt('replies', 300);
const CHARS = opt('chars', 20_000);
const CHUNKS = opt('chunks', 100);
const KEY = `kestrum-messages-${CONVERSATION_ID}`;
const TICKS = 100; // clock ticks per second on Linux

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The renderer process of the app's page (the one with the most memory, when several). */
function rendererOf(pid) {
  const renderers = processTree(pid).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--type=renderer');
    } catch {
      return false;
    }
  });
  return renderers.sort((a, b) => anonMiB(b) - anonMiB(a))[0];
}

const anonMiB = (pid) => procKb(pid, 'status', 'RssAnon') / 1024;

function cpuSeconds(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

function replyText(n) {
  const head = `reply ${n} `;
  const line = 'The quick brown fox jumps over the lazy dog, again and again, for the soak. ';
  let s = `${head}\n\n`;
  while (s.length < CHARS) s += line + (s.length % 1000 < line.length ? '\n\n' : '');
  return s.slice(0, CHARS);
}

const service = await startFakeService();
answerConnects(service);
let replyNo = 0;
service.onMessage('chat.send', (frame, session) => {
  const text = replyText(++replyNo);
  const size = Math.ceil(text.length / CHUNKS);
  for (let i = 0; i < text.length; i += size) session.send('chat.chunk', { delta: text.slice(i, i + size) });
  session.send('chat.done', {});
});

const app = await openSignedIn(service);
const { page } = app;
const cdp = await page.target().createCDPSession();
const jsHeapMiB = async () => (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576;
await waitConnected(page, 30000);
await sleep(3000);
const main = app.child.pid;
const renderer = rendererOf(main);
if (!renderer) throw new Error('no renderer process found');
const fresh = { main: anonMiB(main), page: anonMiB(renderer) };
console.log(`fresh signed-in app: anon main ${fresh.main.toFixed(1)} MiB, page ${fresh.page.toFixed(1)} MiB`);
console.log('reply  anon-main  anon-page  js-heap  cpu/reply-page  cpu/reply-main  wall/reply  stored');

const storedTail = () =>
  page.evaluate((k) => {
    const list = JSON.parse(localStorage.getItem(k) || '[]');
    return { count: list.length, last: list.length ? list[list.length - 1].content.slice(0, 16) : '' };
  }, KEY);

let missing = 0;
const window10 = [];
let at20 = null;
let last = null;
for (let n = 1; n <= REPLIES; n++) {
  const before = { t: Date.now(), page: cpuSeconds(renderer), main: cpuSeconds(main) };
  await sendChat(page, `question ${n}`);
  const want = `reply ${n} `;
  const deadline = Date.now() + 60_000;
  let tail;
  for (;;) {
    tail = await storedTail();
    if (tail.last.startsWith(want)) break;
    if (Date.now() > deadline) {
      missing++;
      console.log(`reply ${n} not in storage after 60 s (last stored: ${JSON.stringify(tail.last)})`);
      break;
    }
    await sleep(20);
  }
  // The next message goes out once the input box offers Send again.
  await page.waitForFunction(() => !document.querySelector('.btn-stop'), { timeout: 60_000 });
  window10.push({ wall: (Date.now() - before.t) / 1000, page: cpuSeconds(renderer) - before.page, main: cpuSeconds(main) - before.main });
  if (window10.length > 10) window10.shift();
  if (n === 20 || n % 50 === 0 || n === REPLIES) {
    const avg = (k) => window10.reduce((s, w) => s + w[k], 0) / window10.length;
    const row = { n, anonMain: anonMiB(main), anonPage: anonMiB(renderer), heap: await jsHeapMiB(), cpuPage: avg('page'), cpuMain: avg('main'), wall: avg('wall'), stored: tail.count };
    if (n === 20) at20 = row;
    last = row;
    console.log(
      `${String(n).padStart(5)}  ${row.anonMain.toFixed(1).padStart(9)}  ${row.anonPage.toFixed(1).padStart(9)}  ${row.heap.toFixed(1).padStart(7)}  ` +
        `${row.cpuPage.toFixed(3).padStart(14)}  ${row.cpuMain.toFixed(3).padStart(14)}  ${row.wall.toFixed(3).padStart(10)}  ${String(row.stored).padStart(6)}`,
    );
  }
}

await sleep(5000);
const end = { main: anonMiB(main), page: anonMiB(renderer) };
const extracted = service.state.extracted.filter((m) => m.role === 'assistant' && /^reply \d+ /.test(m.content)).length;
const storedReplies = await page.evaluate(
  (k) => JSON.parse(localStorage.getItem(k) || '[]').filter((m) => m.role === 'assistant' && /^reply \d+ /.test(m.content)).length,
  KEY,
);
const growth = end.main + end.page - fresh.main - fresh.page;
console.log(`after ${REPLIES} replies and 5 s idle: anon main ${end.main.toFixed(1)} MiB, page ${end.page.toFixed(1)} MiB (+${growth.toFixed(1)} MiB over fresh)`);
console.log(`replies kept: ${storedReplies} in storage + ${extracted} handed to memory extraction = ${storedReplies + extracted} of ${REPLIES}; missing at their turn: ${missing}`);
if (at20 && last) {
  const ratio = last.cpuPage / at20.cpuPage;
  console.log(`page CPU per reply: ${at20.cpuPage.toFixed(3)} s at reply 20, ${last.cpuPage.toFixed(3)} s at reply ${last.n}: ratio ${ratio.toFixed(2)} (goal <= 1.5)`);
  console.log(`main CPU per reply: ${at20.cpuMain.toFixed(3)} s at reply 20, ${last.cpuMain.toFixed(3)} s at reply ${last.n}: ratio ${(last.cpuMain / at20.cpuMain).toFixed(2)}`);
}
console.log(`anonymous memory above fresh: ${growth.toFixed(1)} MiB (goal <= 150)`);
// What stays once the page's garbage is collected.
await cdp.send('HeapProfiler.collectGarbage');
await sleep(2000);
const gc = { main: anonMiB(main), page: anonMiB(renderer) };
console.log(
  `after a forced collection in the page: anon main ${gc.main.toFixed(1)} MiB, page ${gc.page.toFixed(1)} MiB ` +
    `(+${(gc.main + gc.page - fresh.main - fresh.page).toFixed(1)} MiB over fresh), JS heap used ${(await jsHeapMiB()).toFixed(1)} MiB`,
);
await app.close();
await service.close();
