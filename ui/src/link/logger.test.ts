// The page logs one way: the logger writes the console line and forwards
// the same line, tag and all, to the native log.
import { readFileSync } from 'node:fs';
import { installFakeBridge } from '../test/fakeBridge';
import { pagePath, pageSources } from '../test/pageSources';
import { log } from './logger';

test('only link/logger.ts writes to the console', () => {
  const writers = pageSources()
    .filter((path) => /\bconsole\.(log|info|warn|error|debug)\b/.test(readFileSync(path, 'utf8')))
    .map(pagePath);
  expect(writers).toEqual(['link/logger.ts']);
});

test('only link/logger.ts sends lines to the native log', () => {
  // A call of the function itself; the link object's `logToNative` method is the logger too.
  const senders = pageSources()
    .filter((path) => /(^|[^.\w])logToNative\s*\(/m.test(readFileSync(path, 'utf8').replace(/\/\/.*$/gm, '')))
    .map(pagePath)
    .filter((p) => p !== 'link/logToNative.ts');
  expect(senders).toEqual(['link/logger.ts']);
});

test.each([
  ['info', 'log', ['[Bridge] Gateway reconnecting in 5s...'], '[Bridge] Gateway reconnecting in 5s...'],
  ['warn', 'warn', ['[SkillsPanel] install failed:', 'Request failed: refused'], 'warn: [SkillsPanel] install failed: Request failed: refused'],
  ['error', 'error', ['[memoryApi] fetchMemory error:', new Error('boom')], 'error: [memoryApi] fetchMemory error: boom'],
  ['info', 'log', ['[App] Auto-started local CoPaw:', { pid: 7 }], '[App] Auto-started local CoPaw: {"pid":7}'],
] as const)('log.%s goes to console.%s and to the native log', async (level, method, parts, line) => {
  const bridge = installFakeBridge({ frontend_log: () => null });
  document.documentElement.dataset.kestrumBridge = 'ready';
  const spy = vi.spyOn(console, method).mockImplementation(() => {});
  log[level](...parts);
  await Promise.resolve();
  expect(spy).toHaveBeenCalledWith(...parts);
  expect(bridge.callsOf('frontend_log')).toEqual([{ msg: line }]);
  spy.mockRestore();
  bridge.off();
  delete document.documentElement.dataset.kestrumBridge;
});

test('outside the app only the console gets the line', async () => {
  const bridge = installFakeBridge({ frontend_log: () => null });
  const spy = vi.spyOn(console, 'log').mockImplementation(() => {});
  log.info('[App] server auto-selected:', 'wss://a/ws');
  await Promise.resolve();
  expect(spy).toHaveBeenCalledWith('[App] server auto-selected:', 'wss://a/ws');
  expect(bridge.callsOf('frontend_log')).toEqual([]);
  spy.mockRestore();
  bridge.off();
});
