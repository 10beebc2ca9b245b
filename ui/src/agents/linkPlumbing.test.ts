// The agent links' shared plumbing: the opening deadline and the reconnect
// loop with and without a refusal limit (fake timers: nothing waits).
import { ReconnectLoop, openWithDeadline } from './linkPlumbing';
import type { SocketLike } from './socket';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function socket() {
  const ws = { readyState: 0, closed: 0, send() {}, close() { ws.closed += 1; }, onopen: null, onmessage: null, onclose: null, onerror: null };
  return ws;
}

test.each([
  ['runs out: fails with its text, closes the socket, tells the owner', null, 'T out', 1, 1],
  ['runs out on a replaced socket: fails with the replaced text, the socket left alone', 'gone', 'gone', 0, 0],
])('deadline %s', async (_n, replaced, error, closes, timeouts) => {
  const ws = socket();
  let told = 0;
  let settledCalls = 0;
  const o = openWithDeadline(ws as unknown as SocketLike, {
    deadlineMs: 100,
    timeoutText: 'T out',
    replaced: () => replaced,
    onTimeout: () => (told += 1),
    onSettled: () => (settledCalls += 1),
  });
  const failed = o.done.catch((e: Error) => e.message);
  vi.advanceTimersByTime(100);
  expect(await failed).toBe(error);
  expect([ws.closed, told, settledCalls, o.settled]).toEqual([closes, timeouts, 1, true]);
});

test('an opening settled before its deadline stays settled', async () => {
  const ws = socket();
  const o = openWithDeadline(ws as unknown as SocketLike, { deadlineMs: 100, timeoutText: 'T out' });
  o.settle(null);
  o.settle(new Error('later'));
  vi.advanceTimersByTime(1000);
  await expect(o.done).resolves.toBeUndefined();
  expect(ws.closed).toBe(0);
});

function loop(maxRefusals: number | null, restartWaiting: boolean) {
  const log = { connects: 0, waits: 0, gaveUp: [] as number[] };
  const l = new ReconnectLoop({
    delayMs: 50,
    maxRefusals,
    restartWaiting,
    connect: () => (log.connects += 1),
    onWaiting: () => (log.waits += 1),
    onGaveUp: (n) => log.gaveUp.push(n),
  });
  return { l, log };
}

test.each([
  ['no limit', null, 5, 1, []],
  ['a limit of 3, refused 2 times', 3, 2, 1, []],
  ['a limit of 3, refused 3 times', 3, 3, 0, [3]],
])('reconnect with %s', (_n, max, refusals, connects, gaveUp) => {
  const { l, log } = loop(max, false);
  for (let i = 0; i < refusals; i++) l.refused();
  l.schedule();
  vi.advanceTimersByTime(50);
  expect({ connects: log.connects, gaveUp: log.gaveUp }).toEqual({ connects, gaveUp });
});

test.each([
  ['keeps the waiting reconnect', false, 1, 50],
  ['starts the wait again', true, 2, 90],
])('a second loss %s', (_n, restartWaiting, waits, firesAt) => {
  const { l, log } = loop(null, restartWaiting);
  l.schedule();
  vi.advanceTimersByTime(40);
  l.schedule();
  expect(log.waits).toBe(waits);
  vi.advanceTimersByTime(firesAt - 40 - 1);
  expect(log.connects).toBe(0);
  vi.advanceTimersByTime(1);
  expect(log.connects).toBe(1);
});

test('a stopped loop never connects again; a reset counts refusals from zero', () => {
  const { l, log } = loop(1, false);
  l.refused();
  expect(l.gaveUp()).toBe(true);
  l.resetRefusals();
  expect(l.gaveUp()).toBe(false);
  l.schedule();
  l.stop();
  vi.advanceTimersByTime(1000);
  l.schedule();
  vi.advanceTimersByTime(1000);
  expect([log.connects, l.active]).toEqual([0, false]);
});

test.each([
  ['brings a later reconnect forward', 'wait', 10, 10],
  ['keeps an earlier one', 'wait', 80, 50],
  ['connects when none waits', 'none', 10, 10],
])('a connect asked within a delay %s', (_n, before, within, firesAt) => {
  const { l, log } = loop(null, false);
  if (before === 'wait') l.schedule();
  l.scheduleWithin(within);
  vi.advanceTimersByTime(firesAt - 1);
  expect(log.connects).toBe(0);
  vi.advanceTimersByTime(1);
  expect(log.connects).toBe(1);
  vi.advanceTimersByTime(1000);
  expect(log.connects).toBe(1);
});

test('a connect asked of a loop that gave up or stopped never comes', () => {
  const gaveUp = loop(1, false);
  gaveUp.l.refused();
  gaveUp.l.scheduleWithin(10);
  const stopped = loop(null, false);
  stopped.l.stop();
  stopped.l.scheduleWithin(10);
  vi.advanceTimersByTime(1000);
  expect([gaveUp.log.connects, stopped.log.connects]).toEqual([0, 0]);
});
