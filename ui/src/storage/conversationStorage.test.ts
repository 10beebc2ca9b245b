import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { memoryExtraction } from './memoryExtraction';
import * as Conv from './conversationStorage';
import { limitStorage, STORE_CHARS } from '../test/quota';
import { setServiceFetch, type ServiceExchange } from '../service/client';

beforeEach(() => localStorage.clear());
afterEach(() => setServiceFetch(null));

function fill(convId: string, n: number, start = 1000) {
  const list = Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    conversationId: convId,
    role: i % 2 ? 'assistant' : 'user',
    content: `msg ${i}`,
    timestamp: start + i,
  }));
  localStorage.setItem(`kestrum-messages-${convId}`, JSON.stringify(list));
}

describe('trim after a stored reply', () => {
  const signedIn = { serverUrl: 'wss://srv.example/ws', token: 'tok', isLoggedIn: true };
  test.each([
    { name: '501 signed in: cut to 200, one request with 301', count: 501, auth: signedIn, cut: true, left: 200, sent: 301 },
    { name: 'exactly 500: no cut', count: 500, auth: signedIn, cut: false, left: 500, sent: 0 },
    { name: '501 signed out: cut without request', count: 501, auth: { serverUrl: 'ws://x/ws', isLoggedIn: false }, cut: true, left: 200, sent: 0 },
  ])('$name', ({ count, auth, cut, left, sent }) => {
    fill('c1', count);
    const calls: ServiceExchange[] = [];
    setServiceFetch((x) => {
      calls.push(x);
      return Promise.resolve('{}');
    });
    expect(Conv.trimConversation('c1', memoryExtraction(auth))).toBe(cut);
    expect(Conv.countMessages('c1')).toBe(left);
    expect(calls.length).toBe(sent ? 1 : 0);
    if (sent) {
      // Sent by the page's own fetch: the token as "Bearer", the body as JSON
      // (how that goes out: service/client.test.ts).
      const { url, method, authToken, byPage } = calls[0];
      expect({ url, method, authToken, byPage }).toEqual({ url: 'https://srv.example/memory/extract', method: 'POST', authToken: 'tok', byPage: true });
      const body = JSON.parse(calls[0].body as string);
      expect(body.messages).toHaveLength(sent);
      expect(body.messages[0]).toEqual({ role: 'user', content: 'msg 0' });
      expect(Object.keys(body.messages[0]).sort()).toEqual(['content', 'role']);
    }
    if (cut) expect(Conv.loadMessages('c1')[0].content).toBe(`msg ${count - 200}`);
  });

  test('a failing request is ignored', () => {
    fill('c2', 501);
    const transport = vi.fn(() => Promise.reject(new Error('down')));
    setServiceFetch(transport);
    expect(Conv.trimConversation('c2', memoryExtraction(signedIn))).toBe(true);
    expect(transport).toHaveBeenCalledTimes(1);
  });
});

describe('conversations', () => {
  test('one-conversation migration keeps the newer conversation of each mode and user', () => {
    const convs = [
      { id: 'old', title: 'a', mode: 'builtin', userId: 'u', createdAt: 1, updatedAt: 10 },
      { id: 'new', title: 'b', mode: 'builtin', userId: 'u', createdAt: 2, updatedAt: 20 },
      { id: 'anon', title: 'c', mode: 'builtin', createdAt: 3, updatedAt: 5 },
      { id: 'anon2', title: 'd', mode: 'builtin', userId: '', createdAt: 3, updatedAt: 4 },
      { id: 'oc', title: 'e', mode: 'openclaw', userId: 'u', createdAt: 3, updatedAt: 1 },
    ];
    localStorage.setItem('kestrum-conversations', JSON.stringify(convs));
    for (const c of convs) fill(c.id, 2);
    Conv.migrateToSingleConversation();
    expect(Conv.listConversations().map((c) => c.id).sort()).toEqual(['anon', 'new', 'oc']);
    expect(localStorage.getItem('kestrum-messages-old')).toBeNull();
    expect(localStorage.getItem('kestrum-messages-anon2')).toBeNull();
    expect(Conv.countMessages('new')).toBe(2);
    expect(localStorage.getItem('kestrum-single-conv-migrated')).toBe('1');
    // Runs only once.
    localStorage.setItem('kestrum-conversations', JSON.stringify(convs));
    Conv.migrateToSingleConversation();
    expect(Conv.listConversations()).toHaveLength(5);
  });

  test('get or create: one per mode and user, newest first', () => {
    const a = Conv.getOrCreateConversation('builtin', 'u1');
    expect(a).toMatchObject({ title: 'Chat', mode: 'builtin', userId: 'u1' });
    expect(a.id).toMatch(/^[0-9a-z]+$/);
    expect(Conv.getOrCreateConversation('builtin', 'u1').id).toBe(a.id);
    const anon = Conv.getOrCreateConversation('builtin');
    expect(anon.id).not.toBe(a.id);
    expect(anon).not.toHaveProperty('userId');
    expect(Conv.getOrCreateConversation('builtin', '').id).toBe(anon.id);
    Conv.saveConversation({ ...a, title: 'Renamed' });
    expect(Conv.findConversation(a.id)?.title).toBe('Renamed');
    expect(Conv.listConversations()).toHaveLength(2);
  });

  test('corrupt JSON reads as an empty list and is replaced by the next write', () => {
    localStorage.setItem('kestrum-conversations', '[{broken');
    localStorage.setItem('kestrum-messages-x', 'nope');
    expect(Conv.listConversations()).toEqual([]);
    expect(Conv.loadMessages('x')).toEqual([]);
    Conv.saveMessage({ id: '1', conversationId: 'x', role: 'user', content: 'hi', timestamp: 1 });
    expect(Conv.loadMessages('x')).toHaveLength(1);
  });
});

describe('messages', () => {
  test('sorted by timestamp with a stable order for equal times; save replaces by id', () => {
    const list = [
      { id: 'b', conversationId: 'c', role: 'user', content: 'b', timestamp: 5 },
      { id: 'a', conversationId: 'c', role: 'user', content: 'a', timestamp: 1 },
      { id: 'c1', conversationId: 'c', role: 'user', content: 'c1', timestamp: 5 },
      { id: 'c2', conversationId: 'c', role: 'assistant', content: 'c2', timestamp: 5 },
    ];
    localStorage.setItem('kestrum-messages-c', JSON.stringify(list));
    expect(Conv.loadMessages('c').map((m) => m.id)).toEqual(['a', 'b', 'c1', 'c2']);
    Conv.saveMessage({ id: 'b', conversationId: 'c', role: 'user', content: 'B', timestamp: 5 });
    expect(Conv.loadMessages('c').map((m) => m.content)).toEqual(['a', 'B', 'c1', 'c2']);
  });

  test.each([
    { name: 'newest page', before: undefined, ids: [70, 119] as const, len: 50 },
    { name: 'page before a time', before: 1000 + 60, ids: [10, 59] as const, len: 50 },
    { name: 'short last page', before: 1000 + 30, ids: [0, 29] as const, len: 30 },
    { name: 'before every message', before: 1000, ids: null, len: 0 },
  ])('paging: $name', ({ before, ids, len }) => {
    fill('p', 120);
    const page = Conv.loadPage('p', before);
    expect(page).toHaveLength(len);
    if (ids) {
      expect(page[0].id).toBe(`m${ids[0]}`);
      expect(page[page.length - 1].id).toBe(`m${ids[1]}`);
    }
  });

  test('clear keeps the conversation; cut returns role and content', () => {
    const conv = Conv.getOrCreateConversation('builtin');
    fill(conv.id, 5);
    expect(Conv.cutOldest(conv.id, 2)).toEqual([
      { role: 'user', content: 'msg 0' },
      { role: 'assistant', content: 'msg 1' },
    ]);
    expect(Conv.countMessages(conv.id)).toBe(3);
    Conv.clearMessages(conv.id);
    expect(localStorage.getItem(`kestrum-messages-${conv.id}`)).toBe('[]');
    expect(Conv.findConversation(conv.id)).toBeDefined();
  });

  test('a refused write is survived', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(() => Conv.saveMessage({ id: '1', conversationId: 'q', role: 'user', content: 'x', timestamp: 1 })).not.toThrow();
    expect(warn).toHaveBeenCalled();
    spy.mockRestore();
    warn.mockRestore();
  });
});

const long = (i: number, n: number) => `reply ${i} `.padEnd(n, 'x');

describe('at the storage limit', () => {
  const auth = { serverUrl: 'ws://srv.example/ws', token: 'tok', isLoggedIn: true };

  test('seeded near the limit, then long replies: each newest is stored, the oldest go to memory, nothing is lost', () => {
    const seeded = Array.from({ length: 190 }, (_, i) => ({
      id: `s${i}`,
      conversationId: 'full',
      role: i % 2 ? 'assistant' : 'user',
      content: long(i, 26_000),
      timestamp: 1000 + i,
    }));
    localStorage.setItem('kestrum-messages-full', JSON.stringify(seeded));
    expect(localStorage.getItem('kestrum-messages-full')!.length).toBeGreaterThan(4_900_000);
    const limit = limitStorage();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const extracted: { role: string; content: string }[] = [];
    setServiceFetch((x) => {
      extracted.push(...JSON.parse(x.body as string).messages);
      return Promise.resolve('{}');
    });
    const saved: string[] = seeded.map((m) => m.content);
    for (let r = 0; r < 20; r++) {
      const t = 10_000 + r * 2;
      const q = { id: `q${r}`, conversationId: 'full', role: 'user' as const, content: `question ${r}`, timestamp: t };
      const a = { id: `a${r}`, conversationId: 'full', role: 'assistant' as const, content: long(1000 + r, 26_000), timestamp: t + 1 };
      expect(Conv.saveMessage(q, memoryExtraction(auth)).stored).toBe(true);
      expect(Conv.saveMessage(a, memoryExtraction(auth)).stored).toBe(true);
      Conv.trimConversation('full', memoryExtraction(auth));
      saved.push(q.content, a.content);
      const stored = Conv.loadMessages('full');
      expect(stored.slice(-2).map((m) => m.id)).toEqual([`q${r}`, `a${r}`]);
      // Oldest first out: what is stored is the newest part of everything saved.
      expect(extracted.map((m) => m.content).concat(stored.map((m) => m.content))).toEqual(saved);
    }
    expect(extracted.length).toBeGreaterThan(0);
    limit.mockRestore();
    // What the next page start reads is what was kept.
    expect(JSON.parse(localStorage.getItem('kestrum-messages-full')!)).toEqual(Conv.loadMessages('full'));
  });

  test('a message larger than the whole store is refused and the stored list stays', () => {
    fill('big', 3);
    const limit = limitStorage();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const transport = vi.fn(() => Promise.resolve('{}'));
    setServiceFetch(transport);
    const huge = { id: 'h', conversationId: 'big', role: 'user' as const, content: 'y'.repeat(STORE_CHARS), timestamp: 5000 };
    expect(Conv.saveMessage(huge, memoryExtraction(auth))).toEqual({ stored: false, cut: false });
    expect(Conv.loadMessages('big').map((m) => m.content)).toEqual(['msg 0', 'msg 1', 'msg 2']);
    expect(transport).not.toHaveBeenCalled();
    expect(warn.mock.calls.some((c) => String(c[0]).includes('does not fit'))).toBe(true);
    limit.mockRestore();
  });

  test('above the size limit the trim keeps the newest that fit, at least the last exchange', () => {
    const big = (i: number) => ({ id: `b${i}`, conversationId: 'sz', role: 'assistant', content: long(i, 100_000), timestamp: i });
    localStorage.setItem('kestrum-messages-sz', JSON.stringify(Array.from({ length: 25 }, (_, i) => big(i))));
    expect(Conv.trimConversation('sz', memoryExtraction({ serverUrl: 'ws://x/ws', isLoggedIn: false }))).toBe(true);
    const left = Conv.loadMessages('sz');
    expect(left[left.length - 1].id).toBe('b24');
    expect(localStorage.getItem('kestrum-messages-sz')!.length).toBeLessThanOrEqual(Conv.TRIM_KEEP_CHARS);
    expect(left.length).toBe(3);
    // One reply larger than the keep size: the last two messages stay.
    localStorage.setItem('kestrum-messages-sz', JSON.stringify([big(0), big(1), { ...big(2), content: 'z'.repeat(2_100_000) }]));
    expect(Conv.trimConversation('sz', memoryExtraction({ serverUrl: 'ws://x/ws', isLoggedIn: false }))).toBe(true);
    expect(Conv.loadMessages('sz').map((m) => m.id)).toEqual(['b1', 'b2']);
  });
});

test('entries that are not messages are left out and dropped at the next write', () => {
  const good = { id: 'g', conversationId: 'd', role: 'user', content: 'fine', timestamp: 3 };
  localStorage.setItem('kestrum-messages-d', JSON.stringify([null, 5, 'x', { id: 'n', role: 'user', content: 7 }, { id: 'r', role: 'system', content: 'no' }, good]));
  expect(Conv.loadMessages('d')).toEqual([good]);
  Conv.saveMessage({ id: 'h', conversationId: 'd', role: 'assistant', content: 'next', timestamp: 4 });
  expect(JSON.parse(localStorage.getItem('kestrum-messages-d')!).map((m: { id: string }) => m.id)).toEqual(['g', 'h']);
});

describe('cost of one message', () => {
  test('saving and paging read the stored list once; the stored text stays a plain JSON list', () => {
    const old = [
      { id: 'o2', conversationId: 'k', role: 'assistant', content: 'second', timestamp: 20 },
      { id: 'o1', conversationId: 'k', role: 'user', content: 'first', timestamp: 10 },
    ];
    localStorage.setItem('kestrum-messages-k', JSON.stringify(old));
    expect(Conv.countMessages('k')).toBe(2);
    const parse = vi.spyOn(JSON, 'parse');
    for (let i = 0; i < 30; i++) {
      Conv.saveMessage({ id: `n${i}`, conversationId: 'k', role: 'user', content: `n ${i} "quoted"\n`, timestamp: 100 + i });
      Conv.countMessages('k');
      Conv.loadPage('k');
    }
    expect(parse).not.toHaveBeenCalled();
    parse.mockRestore();
    const stored = JSON.parse(localStorage.getItem('kestrum-messages-k')!);
    expect(stored.map((m: { id: string }) => m.id)).toEqual(['o1', 'o2', ...Array.from({ length: 30 }, (_, i) => `n${i}`)]);
    expect(stored).toEqual(Conv.loadMessages('k'));
    // A write from elsewhere is seen at the next read.
    localStorage.setItem('kestrum-messages-k', JSON.stringify(old.slice(0, 1)));
    expect(Conv.loadMessages('k').map((m) => m.id)).toEqual(['o2']);
  });
});

test('storage makes no HTTP calls: cut messages leave through the handler it is given', () => {
  const source = readFileSync(join(__dirname, 'conversationStorage.ts'), 'utf8');
  expect(source).not.toMatch(/native\/http|service\/client|httpBase|fetch/);
  fill('c3', 501);
  const cuts: number[] = [];
  expect(Conv.trimConversation('c3', (removed) => cuts.push(removed.length))).toBe(true);
  expect(cuts).toEqual([301]);
});
