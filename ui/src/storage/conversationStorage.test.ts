import * as Conv from './conversationStorage';

beforeEach(() => localStorage.clear());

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
    const calls: { url: string; init: RequestInit }[] = [];
    const fetchFn = ((url: string, init: RequestInit) => {
      calls.push({ url, init });
      return Promise.resolve(new Response('{}'));
    }) as unknown as typeof fetch;
    expect(Conv.trimConversation('c1', auth, fetchFn)).toBe(cut);
    expect(Conv.countMessages('c1')).toBe(left);
    expect(calls.length).toBe(sent ? 1 : 0);
    if (sent) {
      const { url, init } = calls[0];
      expect(url).toBe('https://srv.example/memory/extract');
      expect(init.method).toBe('POST');
      expect((init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
      expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
      const body = JSON.parse(init.body as string);
      expect(body.messages).toHaveLength(sent);
      expect(body.messages[0]).toEqual({ role: 'user', content: 'msg 0' });
      expect(Object.keys(body.messages[0]).sort()).toEqual(['content', 'role']);
    }
    if (cut) expect(Conv.loadMessages('c1')[0].content).toBe(`msg ${count - 200}`);
  });

  test('a failing request is ignored', () => {
    fill('c2', 501);
    const fetchFn = (() => Promise.reject(new Error('down'))) as unknown as typeof fetch;
    expect(Conv.trimConversation('c2', signedIn, fetchFn)).toBe(true);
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
