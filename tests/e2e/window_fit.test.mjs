// The real app's window on small screens and at scale 2, each on a display
// of its own: wholly on the screen (its title bar included), 1200x800
// centred where that fits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { startDisplay, windowsNamed, windowInfo } from './lib/display.mjs';

const TITLE = 'ORLIX Desktop';
// Room the title bar needs above the window, in logical pixels.
const TITLE_BAR = 40;

const cases = [
  { screen: '1024x600', scale: 1 },
  { screen: '1366x768', scale: 1 },
  { screen: '1600x1000', scale: 1, exact: { x: 200, y: 100, width: 1200, height: 800 } },
  { screen: '1600x1000', scale: 2 },
];

for (const c of cases) {
  test(`the window fits a ${c.screen} screen at scale ${c.scale}`, { timeout: 90000 }, async () => {
    const display = await startDisplay(c.screen);
    let app;
    try {
      app = await launchApp({ env: { DISPLAY: display.display, QT_SCALE_FACTOR: String(c.scale) } });
      const [w, h] = c.screen.split('x').map(Number);
      const shown = windowsNamed(display.display, TITLE)
        .map((id) => windowInfo(display.display, id))
        .filter((g) => g.mapped);
      assert.equal(shown.length, 1, `one window shown: ${JSON.stringify(shown)}`);
      const g = shown[0];
      assert.ok(g.x >= 0 && g.x + g.width <= w, `inside left to right: ${JSON.stringify(g)}`);
      assert.ok(g.y - TITLE_BAR * c.scale >= 0 && g.y + g.height <= h, `inside top to bottom with its title bar: ${JSON.stringify(g)}`);
      assert.ok(Math.abs(g.x - (w - g.x - g.width)) <= c.scale, `centred: ${JSON.stringify(g)}`);
      if (c.exact) assert.deepEqual({ x: g.x, y: g.y, width: g.width, height: g.height }, c.exact);
      // The page's message box is in reach: the view is as large as the window.
      const view = await app.page.evaluate(() => ({ w: window.innerWidth, h: window.innerHeight }));
      assert.ok(view.w * c.scale <= g.width + 1 && view.h * c.scale <= g.height + 1, JSON.stringify(view));
    } finally {
      await app?.close();
      await display.close();
    }
  });
}
