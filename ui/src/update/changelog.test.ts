// @vitest-environment node
import type { HttpRequest } from '../native/http';
import { setChangelogClock, useChangelogStore } from '../stores/changelogStore';
import { setServiceFetch } from '../service/client';
import { AppUpdate, UpdaterApi, formatBytes, runUpdate, UpdateProgress } from './appUpdater';
import { CheckerDeps, onOutsideClick, onPrimary, onSecondary } from './checkerActions';

const entry = (version: string, force = false) => ({ version, force_update: force, changelog: { zh: [], en: [] } });

let now = 1_000_000;
let calls: HttpRequest[] = [];
let answer: () => string = () => JSON.stringify({ versions: [entry('3.0.11')], should_show_pre: true, should_show_post: true });

beforeEach(() => {
  calls = [];
  now = 1_000_000;
  setServiceFetch(async (a) => {
    calls.push(a);
    return answer();
  });
  setChangelogClock(() => now);
  useChangelogStore.setState({ response: null, lastFetchAt: 0, pendingPre: null, pendingPost: null, hasUnseen: false });
});
afterAll(() => {
  setServiceFetch(null);
  setChangelogClock(null);
});

const store = () => useChangelogStore.getState();
const refreshArgs = { serverUrl: 'wss://api.example/ws', token: 'tok', currentVersion: '3.0.10' };

test('two refreshes 10 s apart make one request', async () => {
  await store().refresh(refreshArgs);
  now += 10_000;
  await store().refresh(refreshArgs);
  expect(calls).toHaveLength(1);
  expect(calls[0]).toEqual({ url: 'https://api.example/api/changelog?platform=desktop&since=3.0.10', method: 'GET', authToken: 'tok' });
  expect(store().pendingPre?.version).toBe('3.0.11');
  expect(store().hasUnseen).toBe(true);
  now += 300_000;
  await store().refresh(refreshArgs);
  expect(calls).toHaveLength(2);
});

test('a failed refresh does not start the throttle', async () => {
  const good = answer;
  answer = () => 'not json';
  await store().refresh(refreshArgs);
  expect(store().lastFetchAt).toBe(0);
  answer = good;
  now += 1000;
  await store().refresh(refreshArgs);
  expect(calls).toHaveLength(2);
  expect(store().lastFetchAt).toBe(now);
});

test('ack always refreshes and leaves out a missing action', async () => {
  await store().refresh(refreshArgs);
  await store().ack({ ...refreshArgs, version: '3.0.11', mode: 'post', currentVersion: '3.0.10' });
  expect(calls.map((c) => c.method)).toEqual(['GET', 'POST', 'GET']);
  expect(JSON.parse(calls[1].body!)).toEqual({ version: '3.0.11', platform: 'desktop', mode: 'post' });
  await store().ack({ ...refreshArgs, version: '3.0.11', mode: 'pre', action: 'triggered_update', currentVersion: '3.0.10' });
  expect(JSON.parse(calls[3].body!)).toEqual({ version: '3.0.11', platform: 'desktop', mode: 'pre', action: 'triggered_update' });
  // Without a token nothing is posted, but the refresh still runs.
  await store().ack({ ...refreshArgs, token: '', version: '3.0.11', mode: 'pre', currentVersion: '3.0.10' });
  expect(calls.map((c) => c.method).slice(5)).toEqual(['GET']);
});

test('pre wins over post, "later" hides both until the next refresh', async () => {
  await store().refresh(refreshArgs);
  const { pickDialog } = await import('./pickDialog');
  expect(pickDialog(null, store())).toEqual({ kind: 'changelog', mode: 'pre', entry: store().pendingPre });
  const deps = makeDeps();
  await onSecondary('pre', store().pendingPre!, deps);
  expect(pickDialog(null, store())).toEqual({ kind: 'none' });
  now += 300_001;
  await store().refresh(refreshArgs);
  expect(pickDialog(null, store()).kind).toBe('changelog');
  answer = () => JSON.stringify({ versions: [entry('3.0.10')], should_show_pre: false, should_show_post: true });
  await store().refresh({ ...refreshArgs, force: true });
  expect(pickDialog(null, store())).toMatchObject({ kind: 'changelog', mode: 'post' });
  const upd = { available: true, rid: 1, version: '3.0.11' };
  expect(pickDialog(upd, store())).toEqual({ kind: 'update', update: upd });
});

function makeDeps(over: Partial<CheckerDeps> = {}) {
  const log: string[] = [];
  const deps: CheckerDeps & { log: string[] } = {
    log,
    updater: { check: async () => null, downloadAndInstall: async () => {}, relaunch: async () => {} },
    ack: async (v, m, a) => void log.push(`ack ${v} ${m} ${a ?? '-'}`),
    clearLocalPending: () => {
      log.push('clear');
      store().clearLocalPending();
    },
    openUrl: async (u) => void log.push('open ' + u),
    alert: (t) => void log.push('alert ' + t),
    setUpdate: (u) => void log.push('update ' + u.version),
    setCheckError: () => {},
    lang: 'en',
    ...over,
  };
  return deps;
}

test('dialog actions', async () => {
  const e = entry('3.0.11');
  let d = makeDeps({ updater: { check: async () => ({ available: true, rid: 2, version: '3.0.11' }), downloadAndInstall: async () => {}, relaunch: async () => {} } });
  await onPrimary('pre', e, d);
  expect(d.log).toEqual(['update 3.0.11', 'ack 3.0.11 pre triggered_update']);

  d = makeDeps({ updater: { check: async () => Promise.reject('no network'), downloadAndInstall: async () => {}, relaunch: async () => {} } });
  await onPrimary('pre', e, d);
  expect(d.log[0]).toContain('no network');
  expect(d.log.slice(1)).toEqual(['open https://www.orlix.app/download', 'ack 3.0.11 pre triggered_update']);

  d = makeDeps();
  await onPrimary('post', e, d);
  await onSecondary('post', e, d);
  expect(d.log).toEqual(['ack 3.0.11 post dismissed', 'open https://www.orlix.app/en/changelog', 'ack 3.0.11 post clicked_detail']);

  d = makeDeps();
  onOutsideClick(entry('3.0.11', true), d);
  expect(d.log).toEqual([]);
  onOutsideClick(e, d);
  expect(d.log).toEqual(['clear']);
});

function fakeApi(events: any[], fail?: unknown): UpdaterApi & { relaunched: number } {
  const api = {
    relaunched: 0,
    check: async () => null,
    downloadAndInstall: async (_u: AppUpdate, on: (e: any) => void) => {
      for (const e of events) on(e);
      if (fail !== undefined) throw fail;
    },
    relaunch: async () => {
      api.relaunched++;
    },
  };
  return api;
}

test('update progress, done and restart at 600 ms', async () => {
  vi.useFakeTimers();
  const states: UpdateProgress[] = [];
  const api = fakeApi([
    { event: 'Started', data: { contentLength: 2048 } },
    { event: 'Progress', data: { chunkLength: 1024 } },
    { event: 'Progress', data: { chunkLength: 1024 } },
    { event: 'Finished' },
  ]);
  await runUpdate({ available: true, rid: 1, version: 'x' }, api, (s) => states.push(s));
  expect(states.map((s) => [s.phase, s.fraction])).toEqual([
    ['downloading', 0], ['downloading', 0], ['downloading', 0.5], ['downloading', 1], ['installing', 1], ['done', 1],
  ]);
  vi.advanceTimersByTime(599);
  expect(api.relaunched).toBe(0);
  vi.advanceTimersByTime(1);
  expect(api.relaunched).toBe(1);
  vi.useRealTimers();
});

test('a total of 0 shows 0 % until Finished', async () => {
  const states: UpdateProgress[] = [];
  await runUpdate({ available: true, rid: 1, version: 'x' }, fakeApi([{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 500 } }]), (s) => states.push(s), () => {});
  expect(states.find((s) => s.downloaded === 500)?.fraction).toBe(0);
});

test.each([
  ['Update signature verification failed', 'appUpdate.errorSignature'],
  [new Error('Invalid SIGNATURE'), 'appUpdate.errorSignature'],
  ['connection refused', 'appUpdate.errorNetwork'],
])('error %s -> %s', async (err, key) => {
  const states: UpdateProgress[] = [];
  await runUpdate({ available: true, rid: 1, version: 'x' }, fakeApi([], err), (s) => states.push(s), () => {});
  expect(states.at(-1)).toMatchObject({ phase: 'error', errorKey: key });
});

test('byte formatting', () => {
  expect(formatBytes(1023)).toBe('1023 B');
  expect(formatBytes(1024)).toBe('1.0 KB');
  expect(formatBytes(1048576)).toBe('1.0 MB');
  expect(formatBytes(1572864)).toBe('1.5 MB');
});
