// Chunk forwarding: the fake server sends N chat.chunk frames as fast as it
// can; we measure how fast they arrive on the onEvent channel of
// kestrum-cmd --serve, and the latency of each frame from the server's send
// to its stdout line (median, p99) in that burst, and again for a paced
// stream (one frame every 2 ms, unloaded latency).
//
//   node bench/link/chunk_forwarding.mjs [N=50000]
import { percentile, startHost, startServer } from './common.mjs';

const BURST = Number(process.argv[2] || 50000);
const PACED = 1000;
const N = BURST + PACED;
const sentAt = new Float64Array(N);
const latency = new Float64Array(N);
let received = 0;
let firstSend = 0;
let lastArrival = 0;
let done;
let burstSent = false;
let sendPaced = null;
let burstEnd = 0;
const finished = new Promise((r) => (done = r));

const { wss, url } = await startServer((ws) => {
  // Give the registration a moment, then stream.
  setTimeout(() => {
    firstSend = performance.now();
    for (let i = 0; i < BURST; i++) {
      sentAt[i] = performance.now();
      ws.send(`{"type":"chat.chunk","payload":{"delta":"token ${i} ","seq":${i}}}`);
    }
    burstSent = true;
    sendPaced = () => {
      let i = BURST;
      const tick = setInterval(() => {
        if (i >= N) return clearInterval(tick);
        sentAt[i] = performance.now();
        ws.send(`{"type":"chat.chunk","payload":{"delta":"token ${i} ","seq":${i}}}`);
        i++;
      }, 2);
    };
  }, 200);
});

const host = startHost((line) => {
  if (line.channel !== 'onEvent' || line.message?.type !== 'chat.chunk') return;
  const seq = line.message.payload.seq;
  if (seq !== received) throw new Error(`out of order: got ${seq}, expected ${received}`);
  const now = performance.now();
  latency[seq] = now - sentAt[seq];
  received++;
  lastArrival = now;
  if (received === BURST) {
    burstEnd = now;
    sendPaced();
  }
  if (received === N) done();
});
host.request(1, 'connect_server', { url, mode: 'chat', onEvent: { $channel: true } });

const timer = setTimeout(() => {
  console.error(`timeout: ${received} of ${N} frames arrived`);
  process.exit(1);
}, 300000);
await finished;
clearTimeout(timer);
host.stop();
wss.close();

const seconds = (burstEnd - firstSend) / 1000;
const burst = Array.from(latency.subarray(0, BURST)).sort((a, b) => a - b);
const paced = Array.from(latency.subarray(BURST)).sort((a, b) => a - b);
console.log(`chunk forwarding via kestrum-cmd --serve: ${BURST} frames in ${seconds.toFixed(2)} s`);
console.log(`  rate: ${Math.round(BURST / seconds)} frames/s (all in order)`);
console.log(`  burst latency (server send -> channel line): median ${percentile(burst, 50).toFixed(2)} ms, p99 ${percentile(burst, 99).toFixed(2)} ms`);
console.log(`  paced latency (${PACED} frames, one per 2 ms): median ${percentile(paced, 50).toFixed(2)} ms, p99 ${percentile(paced, 99).toFixed(2)} ms`);
process.exit(0);
