// A long streamed reply in the real app: finished runs of blocks behind the
// newest skip layout and paint while off screen, and that must not show.
// The streaming bubble's width, every height and the scroll position are the
// same with the skipping on and with it forced off (and the runs' own boxes
// removed), after a burst that finishes many runs between two frames.
// Screenshots: build/test-results/stream-runs/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir } from './lib/app.mjs';
import { sendChat, until, waitConnected } from './lib/signed_in.mjs';
import { closeAll, startSignedIn } from './lib/rig.mjs';
import { REPLY_PARTS, makeReply } from './lib/long_reply.mjs';

const shots = join(buildDir(), 'test-results', 'stream-runs');

// Every kind of block, so runs end on each of them and the gaps between
// runs meet every margin.
const PARTS = [...REPLY_PARTS, 'Short {n}.\n\n', '> a quote {n}\n\n', '1. one\n2. two\n\n'];

let service;
let app;

before(async () => {
  ({ service, app } = await startSignedIn());
});

after(() => closeAll(app, service));

const FORCED_OFF = '.stream-group-hidden { content-visibility: visible !important } .stream-group-sealed { display: block !important }';

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));

/** Geometry of the streaming row at the bottom, the top and the middle of the list. */
async function geometry(page, tag) {
  const out = [];
  for (const where of ['bottom', 'top', 'middle']) {
    await page.evaluate((where) => {
      const list = document.querySelector('.message-list');
      const top = where === 'top' ? 0 : where === 'middle' ? list.scrollHeight / 2 : list.scrollHeight;
      list.scrollTo({ top, behavior: 'instant' });
    }, where);
    await settle(page);
    await page.screenshot({ path: join(shots, `${tag}-${where}.png`) });
    out.push(
      await page.evaluate(() => {
        const list = document.querySelector('.message-list');
        const box = document.querySelector('[data-testid="streaming"] .message-content').getBoundingClientRect();
        return { width: box.width, height: box.height, scrollHeight: list.scrollHeight, scrollTop: list.scrollTop };
      }),
    );
  }
  return out;
}

test('a burst-streamed long reply looks and scrolls the same with off-screen runs skipped', async () => {
  mkdirSync(shots, { recursive: true });
  const { page } = app;
  await waitConnected(page);
  const reply = makeReply(40000, PARTS);
  let session;
  service.onMessage('chat.send', (frame, s) => {
    session = s;
    for (let i = 0; i < reply.length; i += 400) s.send('chat.chunk', { delta: reply.slice(i, i + 400) });
  });
  await sendChat(page, 'a long answer please');
  // All of it shown (the text stops growing; the last block stays open).
  let shown = -1;
  await until(
    async () => {
      await new Promise((r) => setTimeout(r, 300));
      const n = await page.evaluate(() => document.querySelector('[data-testid="streaming"]')?.textContent.length ?? 0);
      const still = n > 0 && n === shown;
      shown = n;
      return still;
    },
    { what: 'the streamed reply', timeoutMs: 30000 },
  );
  const far = await until(() => page.evaluate(() => document.querySelectorAll('.stream-group-hidden').length), { what: 'skipped runs' });
  assert.ok(far >= 5, `runs behind the newest: ${far}`);

  const skipped = await geometry(page, 'skipped');
  const noSkipping = await page.addStyleTag({ content: FORCED_OFF });
  const whole = await geometry(page, 'whole');
  assert.deepEqual(skipped, whole);
  assert.ok(skipped[0].scrollTop > 0 && skipped[1].scrollTop === 0);

  // A narrower list (a smaller window): skipped runs are measured again at
  // the new width, not kept at the height they had.
  await noSkipping.evaluate((el) => el.remove());
  await page.evaluate(() => document.querySelector('.message-list').scrollTo({ top: 0, behavior: 'instant' }));
  await settle(page);
  await page.addStyleTag({ content: '.message-list { margin-right: 600px !important }' });
  await settle(page);
  const narrowSkipped = await geometry(page, 'narrow-skipped');
  const stillSkipped = await page.evaluate(() => document.querySelectorAll('.stream-group-hidden').length);
  assert.ok(stillSkipped >= 5, `runs skipped at the new width: ${stillSkipped}`);
  await page.addStyleTag({ content: FORCED_OFF });
  const narrowWhole = await geometry(page, 'narrow-whole');
  assert.ok(narrowWhole[0].width < whole[0].width - 100, `the column got narrower: ${narrowWhole[0].width}`);
  assert.deepEqual(narrowSkipped, narrowWhole);
  session?.send('chat.done', {});
  await until(() => page.evaluate(() => !document.querySelector('[data-testid="streaming"]')), { what: 'the finished reply' });
});
