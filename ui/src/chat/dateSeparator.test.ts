import { needsSeparator, separatorLabel } from './dateSeparator';

const t = (k: string) => k;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 10, 9, 30)); // local 2026-03-10 09:30
});
afterEach(() => vi.useRealTimers());

test.each([
  [new Date(2026, 2, 10, 0, 0).getTime(), 'chat.today'],
  [new Date(2026, 2, 9, 23, 59).getTime(), 'chat.yesterday'],
  [new Date(2026, 2, 8, 12, 0).getTime(), '2026-03-08'],
  [new Date(2025, 11, 31, 12, 0).getTime(), '2025-12-31'],
])('separator for %i reads %s', (ts, want) => {
  expect(separatorLabel(ts, Date.now(), t)).toBe(want);
});

test('two messages of one day share a separator', () => {
  const ts = [new Date(2026, 2, 9, 8).getTime(), new Date(2026, 2, 9, 22).getTime(), new Date(2026, 2, 10, 1).getTime()];
  expect(ts.map((_, i) => needsSeparator(ts, i))).toEqual([true, false, true]);
});

test('yesterday across a month boundary', () => {
  vi.setSystemTime(new Date(2026, 2, 1, 0, 10));
  expect(separatorLabel(new Date(2026, 1, 28, 23).getTime(), Date.now(), t)).toBe('chat.yesterday');
});
