// Failures the page chooses to ignore still reach the native log.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { installFakeBridge } from '../test/fakeBridge';
import { logIgnored } from './logger';

test.each([
  ['a plain text', 'Not connected', 'open_url failed: Not connected'],
  ['an Error', new Error('boom'), 'open_url failed: boom'],
])('an ignored failure (%s) is logged as "[Frontend] <what> failed: <error>"', async (_kind, error, line) => {
  const bridge = installFakeBridge({ frontend_log: () => null });
  // In the app (the bridge is up), through the page's one logger.
  document.documentElement.dataset.kestrumBridge = 'ready';
  const console = vi.spyOn(globalThis.console, 'log').mockImplementation(() => {});
  await Promise.reject(error).catch(logIgnored('open_url'));
  expect(bridge.callsOf('frontend_log')).toEqual([{ msg: line }]);
  expect(console).toHaveBeenCalledWith(line);
  console.mockRestore();
  delete document.documentElement.dataset.kestrumBridge;
  bridge.off();
});

test('every failure the page code swallows whole says why in a comment', () => {
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((n) => {
      const p = join(dir, n);
      if (statSync(p).isDirectory()) return files(p);
      return /\.tsx?$/.test(n) && !/\.test\.tsx?$/.test(n) && !p.includes('/test/') ? [p] : [];
    });
  const silent: string[] = [];
  for (const f of files(join(__dirname, '..'))) {
    const lines = readFileSync(f, 'utf8').split('\n');
    lines.forEach((l, i) => {
      if (l.includes('.catch(() => {})') && !/^\s*\/\//.test(lines[i - 1] ?? '')) silent.push(`${f}:${i + 1}`);
    });
  }
  expect(silent).toEqual([]);
});
