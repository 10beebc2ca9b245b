import { AuthApi } from './authApi';
import { setServiceFetch, type ServiceExchange } from '../service/client';
import { selectServer } from './selectServer';

afterEach(() => setServiceFetch(null));

describe('AuthApi', () => {
  test.each([
    ['login ok', () => AuthApi.login('wss://h.example/ws', 'p', 'pw'), { ok: true, data: { token: 't', userId: 'u' } }, { ok: true, data: { token: 't', userId: 'u' } }],
    ['login ok without token', () => AuthApi.login('wss://h.example/ws', 'p', 'pw'), { ok: true, data: {} }, { error: 'Login failed' }],
    ['login refused', () => AuthApi.login('wss://h.example/ws', 'p', 'pw'), { ok: false, error: 'Wrong password' }, { error: 'Wrong password' }],
    ['register refused', () => AuthApi.register('wss://h.example/ws', 'p', 'pw', 'c'), { ok: false }, { error: 'Registration failed' }],
    ['send code', () => AuthApi.sendCode('wss://h.example/ws', 'p'), { ok: 1, error: 'x' }, { ok: false, error: 'x' }],
    ['reset', () => AuthApi.resetPassword('wss://h.example/ws', 'p', 'c', 'newpw'), { ok: true }, { ok: true, error: undefined }],
  ] as const)('%s', async (_n, call, answer, want) => {
    setServiceFetch(async () => JSON.stringify(answer));
    expect(await call()).toEqual(want);
  });

  test('paths and bodies; failures never throw', async () => {
    const seen: unknown[] = [];
    setServiceFetch(async (a) => {
      seen.push(a);
      return 'not json';
    });
    expect(await AuthApi.sendResetCode('ws://127.0.0.1:5/ws', '138')).toMatchObject({ ok: false });
    expect(await AuthApi.register('ws://127.0.0.1:5/ws', '138', 'pw', '123456')).toMatchObject({ ok: false });
    expect(seen).toEqual([
      { url: 'http://127.0.0.1:5/auth/send-reset-code', method: 'POST', body: '{"phone":"138"}' },
      { url: 'http://127.0.0.1:5/auth/register', method: 'POST', body: '{"phone":"138","password":"pw","code":"123456"}' },
    ]);
    setServiceFetch(async () => { throw 'Request failed: refused'; });
    expect(await AuthApi.login('ws://x/ws', 'a', 'b')).toEqual({ ok: false, error: 'Request failed: refused' });
  });
});

describe('selectServer', () => {
  const servers = [
    { name: 'a', wsUrl: 'wss://a/ws', httpUrl: 'https://a' },
    { name: 'b', wsUrl: 'wss://b/ws', httpUrl: 'https://b' },
  ];
  beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  test('an unreachable health check gives the fallback after at most 5 s', async () => {
    vi.useFakeTimers();
    const seen: ServiceExchange[] = [];
    setServiceFetch(
      (x) =>
        new Promise((_res, rej) => {
          seen.push(x);
          x.signal!.addEventListener('abort', () => rej(new Error('aborted')));
        }),
    );
    const p = selectServer(servers.slice(0, 1), 'wss://fallback/ws');
    await vi.advanceTimersByTimeAsync(5000);
    await expect(p).resolves.toBe('wss://fallback/ws');
    expect(console.log).toHaveBeenCalledWith('[selectServer] a: timeout');
    expect(seen.map(({ signal, ...x }) => ({ ...x, aborted: signal!.aborted }))).toEqual([
      { url: 'https://a/api/health', method: 'HEAD', byPage: true, aborted: true },
    ]);
    vi.useRealTimers();
  });

  test('the answering server wins, whatever its status; HEAD to /api/health by the page', async () => {
    // Through the page's own fetch, as the running page sends it.
    const urls: string[] = [];
    vi.stubGlobal('fetch', (u: string, init: RequestInit) => {
      urls.push(`${init.method} ${u}`);
      return u.startsWith('https://b') ? Promise.resolve(new Response(null, { status: 503 })) : Promise.reject(new Error('x'));
    });
    await expect(selectServer(servers, 'wss://fallback/ws')).resolves.toBe('wss://b/ws');
    expect(urls.sort()).toEqual(['HEAD https://a/api/health', 'HEAD https://b/api/health']);
  });

  test('equal latencies: the later entry wins', async () => {
    setServiceFetch(() => Promise.resolve(''));
    vi.spyOn(Date, 'now').mockReturnValue(1000);
    await expect(selectServer(servers, 'wss://fallback/ws')).resolves.toBe('wss://b/ws');
  });
});
