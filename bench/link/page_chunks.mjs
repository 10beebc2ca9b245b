// Chunk forwarding into the page of the real app: the fake service streams
// N chat.chunk frames as fast as it can after the page's connect_server;
// the page counts what arrives on its onEvent channel. Needs the end-to-end
// rig (tests/e2e/lib/app.mjs, tests/fake-service) and `npm install` in tests/.
//
//   xvfb-run -a node bench/link/page_chunks.mjs [N=50000]
import { launchApp, invokeInPage } from '../../tests/e2e/lib/app.mjs';
import { startFakeService } from '../../tests/fake-service/service.mjs';

const N = Number(process.argv[2] || 50000);
const service = await startFakeService();
const app = await launchApp();
try {
  await app.page.evaluate(() => {
    window.__bench = { count: 0, first: 0, last: 0, lat: [], inOrder: true };
    window.addEventListener('kestrum:channel', (ev) => {
      const msg = JSON.parse(ev.detail);
      if (msg.channelId !== 515151 || msg.message.type !== 'chat.chunk') return;
      const b = window.__bench;
      const now = Date.now();
      if (msg.message.payload.seq !== b.count) b.inOrder = false;
      if (b.count === 0) b.first = now;
      b.last = now;
      b.lat.push(now - msg.message.payload.sentAt);
      b.count++;
    });
  });
  const reply = await invokeInPage(app.page, 'connect_server', {
    url: `${service.wsUrl}/ws`,
    mode: 'chat',
    onEvent: { $channel: 515151 },
  });
  if (!reply.ok) throw new Error(reply.error);
  await service.waitForFrame('desktop.register');
  const start = Date.now();
  for (const s of service.sessions)
    for (let i = 0; i < N; i++) s.sendRaw(`{"type":"chat.chunk","payload":{"delta":"t ","seq":${i},"sentAt":${Date.now()}}}`);
  await app.page.waitForFunction((n) => window.__bench.count >= n, { timeout: 300000, polling: 200 }, N);
  const r = await app.page.evaluate(() => {
    const b = window.__bench;
    const lat = b.lat.slice().sort((x, y) => x - y);
    return { count: b.count, last: b.last, inOrder: b.inOrder, median: lat[Math.floor(lat.length / 2)], p99: lat[Math.floor(lat.length * 0.99)] };
  });
  const seconds = (r.last - start) / 1000;
  console.log(`chunk forwarding into the page: ${r.count} frames in ${seconds.toFixed(2)} s (${r.inOrder ? 'in order' : 'OUT OF ORDER'})`);
  console.log(`  rate: ${Math.round(r.count / seconds)} frames/s; latency (service send -> page handler): median ${r.median} ms, p99 ${r.p99} ms`);
} finally {
  await app.close();
  await service.close();
}
process.exit(0);
