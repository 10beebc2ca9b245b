const invoked: { cmd: string; args: unknown }[] = [];
vi.mock('../native/ipc', () => ({
  invoke: async (cmd: string, args: unknown) => {
    invoked.push({ cmd, args });
    return '{"native":true}';
  },
  Channel: class {},
}));

import { ServiceError, serviceJson, serviceOk, serviceText, serviceTextAt, setServiceFetch, type ServiceExchange } from './client';
import type { HttpRequest } from '../native/http';

afterEach(() => {
  setServiceFetch(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
  invoked.length = 0;
});

test('the address is the service base and the path; body and token only when given', async () => {
  const seen: HttpRequest[] = [];
  setServiceFetch(async (r) => {
    seen.push(r);
    return '{}';
  });
  await serviceText('wss://h.example/ws', '/a', { method: 'GET' });
  await serviceText('ws://127.0.0.1:5/ws', '/b', { method: 'GET', body: null, token: 'tok' });
  await serviceText('ws://127.0.0.1:5/ws', '/c', { method: 'POST', body: { x: 1 }, token: '' });
  expect(seen).toEqual([
    { url: 'https://h.example/a', method: 'GET' },
    { url: 'http://127.0.0.1:5/b', method: 'GET', body: null, authToken: 'tok' },
    { url: 'http://127.0.0.1:5/c', method: 'POST', body: '{"x":1}', authToken: null },
  ]);
  expect(Object.keys(seen[0])).toEqual(['url', 'method']);
});

test.each([
  ['command fails', async (): Promise<string> => { throw 'Request failed: refused'; }, 'json', 'unreachable', 'Request failed: refused'],
  ['answer not JSON', async (): Promise<string> => '<html>', 'json', 'unreadable', undefined],
  ['refusal with text', async (): Promise<string> => '{"ok":false,"error":"Wrong"}', 'ok', 'refused', 'Wrong'],
  ['refusal without text', async (): Promise<string> => '{"ok":false}', 'ok', 'refused', 'Fallback'],
  ['not an object', async (): Promise<string> => 'null', 'ok', 'refused', 'Fallback'],
] as [string, () => Promise<string>, string, string, string | undefined][])('%s: one error shape', async (_n, transport, how, kind, message) => {
  setServiceFetch(transport);
  const call = how === 'json' ? serviceJson('ws://x/ws', '/p', { method: 'GET' }) : serviceOk('ws://x/ws', '/p', { method: 'GET' }, 'Fallback');
  const e = await call.then(
    () => null,
    (err: unknown) => err,
  );
  expect(e).toBeInstanceOf(ServiceError);
  expect((e as ServiceError).kind).toBe(kind);
  if (message !== undefined) expect((e as ServiceError).message).toBe(message);
  else expect((e as ServiceError).message).not.toBe('');
});

test('an accepted answer is handed back whole', async () => {
  setServiceFetch(async () => '{"ok":true,"data":{"a":1}}');
  await expect(serviceOk('ws://x/ws', '/p', { method: 'GET' }, 'F')).resolves.toEqual({ ok: true, data: { a: 1 } });
});

describe('the running page\'s transport', () => {
  /** The page's fetch as the web engine would run it: each call seen, answered by `answer`. */
  function pageFetchAnswering(answer: () => Promise<Response>) {
    const seen: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return answer();
    });
    return seen;
  }

  test.each([
    [
      'a read with the token',
      () => serviceJson('wss://h.example/ws', '/api/user/settings/personalization', { method: 'GET', token: 'tok', byPage: true }),
      { url: 'https://h.example/api/user/settings/personalization', init: { headers: { Authorization: 'Bearer tok' } } },
    ],
    [
      'a write with a JSON body',
      () => serviceJson('ws://127.0.0.1:5/ws', '/api/user/settings/personalization', { method: 'PUT', body: { enabled: true }, token: 'tok', byPage: true }),
      {
        url: 'http://127.0.0.1:5/api/user/settings/personalization',
        init: { method: 'PUT', headers: { Authorization: 'Bearer tok', 'Content-Type': 'application/json' }, body: '{"enabled":true}' },
      },
    ],
    [
      'a post',
      () => serviceJson('wss://h.example/ws', '/api/safety/complaint', { method: 'POST', body: { description: 'd' }, token: 'tok', byPage: true }),
      {
        url: 'https://h.example/api/safety/complaint',
        init: { method: 'POST', headers: { Authorization: 'Bearer tok', 'Content-Type': 'application/json' }, body: '{"description":"d"}' },
      },
    ],
  ] as const)('%s: sent by the page\'s fetch as it was asked, answer read whatever its status', async (_n, call, want) => {
    const seen = pageFetchAnswering(async () => new Response('{"ok":false,"error":"Not signed in"}', { status: 401 }));
    await expect(call()).resolves.toEqual({ ok: false, error: 'Not signed in' });
    expect(seen).toEqual([want]);
    expect(invoked).toEqual([]);
  });

  test('a HEAD at an HTTP address, with a deadline: any answer counts, nothing is read', async () => {
    const seen = pageFetchAnswering(async () => new Response(null, { status: 503 }));
    await expect(serviceTextAt('https://a.example', '/api/health', { method: 'HEAD', byPage: true, deadlineMs: 5000 })).resolves.toBe('');
    expect(seen).toEqual([{ url: 'https://a.example/api/health', init: { method: 'HEAD', signal: expect.any(AbortSignal) } }]);
    expect(seen[0].init.signal!.aborted).toBe(false);
  });

  test.each([
    ['the page\'s fetch fails', async (): Promise<Response> => { throw new TypeError('Failed to fetch'); }, 'unreachable', 'Failed to fetch'],
    ['an answer that is not JSON', async () => new Response('<html>', { status: 502 }), 'unreadable', (() => { try { JSON.parse('<html>'); } catch (e) { return (e as Error).message; } })()],
  ])('%s: the one error, with the text the page showed before', async (_n, answer, kind, message) => {
    pageFetchAnswering(answer as () => Promise<Response>);
    const e = await serviceJson('wss://h/ws', '/api/safety/complaint', { method: 'POST', body: {}, token: 't', byPage: true }).catch((err: unknown) => err);
    expect(e).toBeInstanceOf(ServiceError);
    expect(e).toMatchObject({ kind, message });
  });

  test('the other calls go to http_fetch with its arguments alone, never to the page\'s fetch', async () => {
    const seen = pageFetchAnswering(async () => new Response('{}'));
    await expect(serviceJson('wss://h/ws', '/memory', { method: 'GET', body: null, token: 'tok' })).resolves.toEqual({ native: true });
    await expect(serviceJson('wss://h/ws', '/memory', { method: 'GET', token: 'tok', deadlineMs: 5000 })).resolves.toEqual({ native: true });
    expect(invoked).toEqual([
      { cmd: 'http_fetch', args: { url: 'https://h/memory', method: 'GET', body: null, authToken: 'tok' } },
      { cmd: 'http_fetch', args: { url: 'https://h/memory', method: 'GET', authToken: 'tok' } },
    ]);
    expect(seen).toEqual([]);
  });
});

test('a deadline ends the wait even when the transport never answers, and aborts the exchange', async () => {
  vi.useFakeTimers();
  const seen: ServiceExchange[] = [];
  setServiceFetch((x) => {
    seen.push(x);
    return new Promise<string>(() => {});
  });
  const call = serviceTextAt('https://a.example', '/api/health', { method: 'HEAD', byPage: true, deadlineMs: 5000 }).catch((e: unknown) => e);
  await vi.advanceTimersByTimeAsync(4999);
  expect(seen[0].signal!.aborted).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  const e = await call;
  expect(e).toBeInstanceOf(ServiceError);
  expect((e as ServiceError).kind).toBe('unreachable');
  expect(seen[0].signal!.aborted).toBe(true);
});
