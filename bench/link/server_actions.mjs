// Server actions: N desktop.command frames for a trivial action sent at
// once; every one must be answered exactly once. Prints answers per second.
//
//   node bench/link/server_actions.mjs [N=2000] [ACTION=list_directory]
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, startServer } from './common.mjs';

const N = Number(process.argv[2] || 2000);
const ACTION = process.argv[3] || 'list_directory';
// A small folder to list: the action itself stays trivial.
const folder = mkdtempSync(join(tmpdir(), 'kestrum-actions-'));
for (const f of ['a.txt', 'b.txt', 'c.txt']) writeFileSync(join(folder, f), 'x');
const answers = new Map();
let duplicates = 0;
let start = 0;
let end = 0;
let ok = 0;
let done;
const finished = new Promise((r) => (done = r));

const { wss, url } = await startServer((ws) => {
  ws.on('frame', (frame) => {
    if (frame.type !== 'desktop.result') return;
    const id = frame.payload.commandId;
    if (answers.has(id)) duplicates++;
    answers.set(id, frame.payload);
    if (frame.payload.success) ok++;
    if (answers.size === N) {
      end = performance.now();
      done();
    }
  });
  setTimeout(() => {
    start = performance.now();
    for (let i = 0; i < N; i++)
      ws.send(JSON.stringify({ type: 'desktop.command', payload: { commandId: `c${i}`, command: ACTION, args: { path: folder } } }));
  }, 200);
});

const host = startHost(() => {});
host.request(1, 'connect_server', { url, mode: 'chat', onEvent: { $channel: true } });

const timer = setTimeout(() => {
  console.error(`timeout: ${answers.size} of ${N} commands answered`);
  process.exit(1);
}, 300000);
await finished;
clearTimeout(timer);
// Let any late duplicate show up.
await new Promise((r) => setTimeout(r, 500));
host.stop();
wss.close();

const seconds = (end - start) / 1000;
console.log(`server actions (${ACTION}): ${N} desktop.command answered in ${seconds.toFixed(2)} s`);
console.log(`  ${Math.round(N / seconds)} answers/s; answered ${answers.size}/${N}, duplicates ${duplicates}, success ${ok}`);
if (!ok && N) console.log(`  (first answer: ${JSON.stringify(answers.values().next().value)})`);
process.exit(answers.size === N && duplicates === 0 ? 0 : 1);
