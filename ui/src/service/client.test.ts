import { ServiceError, serviceJson, serviceOk, serviceText, setServiceFetch } from './client';
import type { HttpRequest } from '../native/http';

afterEach(() => setServiceFetch(null));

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
