#!/usr/bin/env node
// Shows that the scene graph choice does not change the look: starts the
// app signed in with a markdown conversation, once forced to OpenGL and once
// to the software scene graph, grabs the X screen each time, and prints how
// many pixels differ (ImageMagick's `import` and `compare`). The PNGs stay
// in the output folder for a look.
// Usage: xvfb-run -a -s "-screen 0 1400x1000x24" node bench/renderer-look.mjs [OUT_DIR]
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const lib = (p) => import(pathToFileURL(join(here, '../tests', p)).href);
const { startFakeService } = await lib('fake-service/service.mjs');
const { openSignedIn, answerConnects, waitConnected } = await lib('e2e/lib/signed_in.mjs');

const out = resolve(process.argv[2] || join(here, 'out'));
mkdirSync(out, { recursive: true });
const messages = [
  { id: 'a', role: 'user', content: 'Show me a table and some code' },
  {
    id: 'b',
    role: 'assistant',
    content:
      '## Result\n\nSome **bold** text, `inline code` and a [link](https://example.com).\n\n' +
      '```js\nfunction add(a, b) {\n  return a + b; // sum\n}\n```\n\n| name | value |\n|------|-------|\n| one | 1 |\n| two | 2 |\n\n- first\n- second\n',
  },
];

const service = await startFakeService();
answerConnects(service);
const shots = {};
try {
  for (const renderer of ['opengl', 'software']) {
    const app = await openSignedIn(service, { messages, env: { KESTRUM_RENDERER: renderer } });
    try {
      await waitConnected(app.page);
      await app.page.waitForSelector('.code-block');
      await new Promise((r) => setTimeout(r, 1500)); // let the cursor and fonts settle
      const file = join(out, `look-${renderer}.png`);
      execFileSync('import', ['-window', 'root', file]);
      shots[renderer] = file;
      console.log(`${renderer}: ${(app.stdout().match(/\[Shell\] Scene graph: .*/) ?? ['?'])[0]} -> ${file}`);
    } finally {
      await app.close();
    }
  }
} finally {
  await service.close();
}
let differing;
try {
  differing = execFileSync('compare', ['-metric', 'AE', shots.opengl, shots.software, join(out, 'look-diff.png')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  }).toString();
} catch (e) {
  differing = e.stderr?.toString() ?? String(e); // compare exits 1 when images differ
}
console.log(`pixels that differ between the two: ${differing.trim()} (diff image: ${join(out, 'look-diff.png')})`);
