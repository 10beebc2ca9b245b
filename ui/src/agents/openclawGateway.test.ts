// @vitest-environment node
import nacl from 'tweetnacl';
import { base64UrlDecode, buildDeviceAuthPayload } from './deviceIdentity';
import { MAX_AUTO_RETRIED_REFUSALS, NOT_PAIRED_TEXT, OpenClawGatewayClient, refusalStatusText } from './openclawGateway';
import { MemoryStorage, Peer, gatewayPeer, keptSockets, sendEvent, tick, until, wsFactory } from '../test/agentPeers';

let peers: Peer[] = [];
let clients: OpenClawGatewayClient[] = [];
afterEach(async () => {
  vi.useRealTimers();
  clients.forEach((c) => c.disconnect());
  await Promise.all(peers.map((p) => p.close()));
  peers = [];
  clients = [];
});

async function setup(opts: Parameters<typeof gatewayPeer>[0], token = '', clientOpts = {}) {
  const peer = await gatewayPeer(opts);
  peers.push(peer);
  const storage = new MemoryStorage();
  const client = new OpenClawGatewayClient(peer.url.replace('ws://', 'http://') + '/', token, {
    socketFactory: wsFactory,
    storage,
    now: () => 1700000000000,
    ...clientOpts,
  });
  clients.push(client);
  return { peer, client, storage };
}

const connectReq = (p: Peer) => p.waitFrame((f) => f.method === 'connect');

test('the address is converted and trailing slashes dropped', () => {
  const c = new OpenClawGatewayClient('https://gw.example///', 't');
  expect(c.url).toBe('wss://gw.example');
  c.disconnect();
});

test('device handshake without a nonce signs a v1 payload and omits nonce', async () => {
  const { peer, client } = await setup({ nonce: null });
  const changes: boolean[] = [];
  client.onConnectionChange = (c) => changes.push(c);
  await client.ensureConnected();
  expect(client.isConnected()).toBe(true);
  expect(changes).toEqual([true]);
  const req = await connectReq(peer);
  expect(Object.keys(req.params)).toEqual(['minProtocol', 'maxProtocol', 'role', 'scopes', 'auth', 'client', 'device']);
  expect(req.params.auth).toEqual({});
  expect(req.params.client).toEqual({ id: 'gateway-client', platform: 'desktop', mode: 'backend', version: '0.1.0' });
  const d = req.params.device;
  expect('nonce' in d).toBe(false);
  expect(d.signedAt).toBe(1700000000000);
  const payload = buildDeviceAuthPayload({
    deviceId: d.id, clientId: 'gateway-client', clientMode: 'backend', role: 'operator',
    scopes: ['operator.admin', 'operator.write'], signedAtMs: d.signedAt, nonce: null,
  });
  expect(payload.endsWith('|')).toBe(true);
  expect(nacl.sign.detached.verify(new TextEncoder().encode(payload), base64UrlDecode(d.signature), base64UrlDecode(d.publicKey))).toBe(true);
});

test('device handshake with a nonce signs a v2 payload', async () => {
  const { peer, client } = await setup({ nonce: 'abc' });
  await client.ensureConnected();
  const d = (await connectReq(peer)).params.device;
  expect(d.nonce).toBe('abc');
  const payload = `v2|${d.id}|gateway-client|backend|operator|operator.admin,operator.write|${d.signedAt}||abc`;
  expect(nacl.sign.detached.verify(new TextEncoder().encode(payload), base64UrlDecode(d.signature), base64UrlDecode(d.publicKey))).toBe(true);
});

// A gateway grants the operator scopes only to a signed device; with a
// token, the token is part of the signed text.
test('token auth also signs the device, with the token in the signed text', async () => {
  const { peer, client } = await setup({ nonce: 'n' }, 'secret-token');
  await client.ensureConnected();
  const req = await connectReq(peer);
  expect(req.params.auth).toEqual({ token: 'secret-token' });
  const d = req.params.device;
  expect(d.nonce).toBe('n');
  const payload = `v2|${d.id}|gateway-client|backend|operator|operator.admin,operator.write|${d.signedAt}|secret-token|n`;
  expect(nacl.sign.detached.verify(new TextEncoder().encode(payload), base64UrlDecode(d.signature), base64UrlDecode(d.publicKey))).toBe(true);
});

test('refusals show the gateway reason and stop the reconnects after a few', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const refusals = [
    {
      refuse: { code: 'INVALID_REQUEST', message: 'protocol mismatch', details: { expectedProtocol: 4 } },
      text: 'protocol mismatch (the gateway speaks protocol 4; this app speaks 3)',
    },
    { refuse: { code: 'NOT_PAIRED', message: 'pairing required: device is not approved yet' }, text: NOT_PAIRED_TEXT },
    {
      refuse: { code: 'INVALID_REQUEST', message: 'Auth profile store requires legacy credential migration' },
      text: 'Auth profile store requires legacy credential migration',
    },
  ];
  for (const { refuse, text } of refusals) {
    const { peer, client } = await setup({ refuse, closeOnRefuse: 1008 }, 'tok');
    const shown: string[] = [];
    let closes = 0;
    client.onRefusal = (t) => shown.push(t);
    client.onConnectionChange = (c) => {
      if (!c) closes++;
    };
    await expect(client.ensureConnected()).rejects.toThrow(text);
    expect(client.lastRefusal).toBe(text);
    for (let n = 1; n <= MAX_AUTO_RETRIED_REFUSALS; n++) {
      await until(() => closes === n);
      await vi.advanceTimersByTimeAsync(5000);
    }
    const quiet = Date.now();
    await until(() => Date.now() - quiet > 150);
    expect(peer.frames.filter((f) => f.method === 'connect').length).toBe(MAX_AUTO_RETRIED_REFUSALS);
    expect(shown).toEqual(Array(MAX_AUTO_RETRIED_REFUSALS).fill(text));
    // The user's own try still reaches the gateway.
    await expect(client.ensureConnected()).rejects.toThrow(text);
    expect(peer.frames.filter((f) => f.method === 'connect').length).toBe(MAX_AUTO_RETRIED_REFUSALS + 1);
  }
});

test('a refusal whose message is not a text still gives a text for the status bar', () => {
  const odd: unknown[] = [{ text: 'x' }, 42, ['a'], null, '', true];
  for (const message of odd) {
    const text = refusalStatusText({ code: 'INVALID_REQUEST', message } as { message?: string });
    expect(text).toBe('Gateway connect failed');
  }
  expect(refusalStatusText(undefined)).toBe('Gateway connect failed');
});

test('NOT_PAIRED refusal gives the pairing text and calls the callback', async () => {
  const { client } = await setup({ refuse: { code: 'NOT_PAIRED', message: 'x' } });
  const pairing: string[] = [];
  client.onPairingError = (t) => pairing.push(t);
  await expect(client.ensureConnected()).rejects.toThrow(NOT_PAIRED_TEXT);
  expect(pairing).toEqual([NOT_PAIRED_TEXT]);
  const other = await setup({ refuse: { code: 'BAD', message: 'nope' } });
  await expect(other.client.ensureConnected()).rejects.toThrow('nope');
});

test('concurrent ensureConnected calls share one attempt', async () => {
  const { peer, client } = await setup({});
  await Promise.all([client.ensureConnected(), client.ensureConnected()]);
  expect(peer.sockets.length).toBe(1);
});

test('handshake times out after 15 s', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const { peer, client } = await setup({ noChallenge: true });
  const p = client.ensureConnected();
  p.catch(() => {});
  await until(() => peer.sockets.length === 1);
  await vi.advanceTimersByTimeAsync(14999);
  // Still waiting: the attempt has its socket open and its timer pending.
  let state = 'pending';
  p.then(() => (state = 'ok'), () => (state = 'failed'));
  await until(() => peer.sockets[0].readyState === peer.sockets[0].OPEN);
  await Promise.resolve();
  expect(state).toBe('pending');
  expect(vi.getTimerCount()).toBe(1);
  await vi.advanceTimersByTimeAsync(1);
  await expect(p).rejects.toThrow('Gateway connection timeout');
});

test('a request pending 120 s fails with its method', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const { client } = await setup({ methods: { 'chat.send': () => undefined } });
  await client.ensureConnected();
  const errors: string[] = [];
  const chat = client.sendChat('hi', { onChunk: () => {}, onDone: () => {}, onError: (e) => errors.push(e) });
  await vi.advanceTimersByTimeAsync(119999);
  expect(errors).toEqual([]);
  await vi.advanceTimersByTimeAsync(1);
  await chat;
  expect(errors).toEqual(['Request chat.send timed out']);
});

test('reconnects 5 s after the socket closes, and not after disconnect', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const kept = keptSockets();
  const { peer, client } = await setup({}, '', { socketFactory: kept.factory });
  const changes: boolean[] = [];
  client.onConnectionChange = (c) => changes.push(c);
  await client.ensureConnected();
  peer.sockets[0].close();
  await until(() => changes.length === 2);
  expect(changes).toEqual([true, false]);
  await vi.advanceTimersByTimeAsync(4999);
  expect(peer.sockets.length).toBe(1);
  await vi.advanceTimersByTimeAsync(1);
  await until(() => client.isConnected());
  expect(peer.sockets.length).toBe(2);

  client.disconnect();
  // The socket is closed and its close handled; no reconnect is waiting,
  // and none is opened when its time would come.
  await until(kept.allClosed);
  expect(vi.getTimerCount()).toBe(0);
  await vi.advanceTimersByTimeAsync(10000);
  expect(kept.opened.length).toBe(2);
  expect(peer.sockets.length).toBe(2);
});

test('chat streams deltas, sends attachments and finishes on final', async () => {
  let sent: any;
  const { client } = await setup({
    methods: {
      'chat.send': (params, ws) => {
        sent = params;
        setTimeout(() => {
          sendEvent(ws, 'agent', { stream: 'assistant', sessionKey: 'agent:main:kestrum-u1', data: { delta: 'Hel' } });
          sendEvent(ws, 'agent', { stream: 'assistant', sessionKey: 'kestrum-u1', data: { delta: 'lo' } });
          sendEvent(ws, 'agent', { stream: 'tool', sessionKey: 'other', data: { phase: 'start', name: 'grep', args: { a: 1 } } });
          sendEvent(ws, 'chat', { sessionKey: 'kestrum-u1', state: 'final' });
        }, 5);
        return { runId: 'r1' };
      },
    },
  });
  client.sessionKey = 'kestrum-u1';
  const chunks: string[] = [];
  const tools: any[] = [];
  let done = '';
  await client.sendChat(
    'look',
    { onChunk: (c) => chunks.push(c), onDone: (t) => (done = t), onError: () => {} },
    {
      attachments: [
        { name: 'a.png', size: 2048, mimeType: 'image/png', url: 'https://x/a.png' },
        { name: 'b.pdf', size: 1536, mimeType: 'application/pdf', url: '/f/b.pdf' },
      ],
      onToolEvent: (e) => tools.push(e),
    },
  );
  expect(chunks).toEqual(['Hel', 'lo']);
  expect(done).toBe('Hello');
  expect(tools).toEqual([{ phase: 'start', name: 'grep', args: { a: 1 }, result: undefined }]);
  expect(sent.sessionKey).toBe('kestrum-u1');
  expect(sent.timeoutMs).toBe(120000);
  expect(sent.message).toBe(
    '[用户发送了图片: a.png (2.0KB)]\nhttps://x/a.png\n[用户发送了文件: b.pdf (1.5KB, application/pdf)]\n/f/b.pdf\n\nlook',
  );
});

test('a context-overflow error compacts once and retries; a second one ends the chat', async () => {
  let sends = 0;
  let compacts = 0;
  const { client } = await setup({
    methods: {
      'chat.send': (_p, ws) => {
        sends++;
        setTimeout(() => sendEvent(ws, 'chat', { sessionKey: 'kestrum-session', state: 'error', errorMessage: 'HTTP 413 Payload Too Large' }), 5);
        return {};
      },
      'sessions.compact': (p) => {
        compacts++;
        expect(p).toEqual({ key: 'kestrum-session', maxLines: 200 });
        return {};
      },
    },
  });
  const errors: string[] = [];
  await client.sendChat('x', { onChunk: () => {}, onDone: () => {}, onError: (e) => errors.push(e) });
  expect(sends).toBe(2);
  expect(compacts).toBe(1);
  expect(errors).toEqual(['HTTP 413 Payload Too Large']);
});

test('abort sends chat.abort and ends with the partial text', async () => {
  let aborted = false;
  const { client } = await setup({
    methods: {
      'chat.send': (_p, ws) => {
        setTimeout(() => sendEvent(ws, 'agent', { stream: 'assistant', sessionKey: 'kestrum-session', data: { delta: 'part' } }), 5);
        return {};
      },
      'chat.abort': () => {
        aborted = true;
        return {};
      },
    },
  });
  const ctrl = new AbortController();
  let done: string | null = null;
  const chat = client.sendChat('x', {
    onChunk: () => ctrl.abort(),
    onDone: (t) => (done = t),
    onError: () => {},
  }, { signal: ctrl.signal });
  await chat;
  expect(done).toBe('part');
  await until(() => aborted);
});

test('pushes of other sessions are routed; own and kestrum- sessions are not', async () => {
  const { peer, client } = await setup({});
  const pushes: string[] = [];
  client.onPush = (t) => pushes.push(t);
  await client.ensureConnected();
  const ws = peer.sockets[0];
  const msg = (text: string) => ({ content: [{ type: 'text', text }, { type: 'image' }, { type: 'text', text: '!' }] });
  sendEvent(ws, 'chat', { sessionKey: 'telegram:1', runId: 'r9', state: 'delta', message: msg('par') });
  sendEvent(ws, 'chat', { sessionKey: 'telegram:1', runId: 'r9', state: 'delta', message: msg('partial') });
  sendEvent(ws, 'chat', { sessionKey: 'telegram:1', runId: 'r9', state: 'final' });
  sendEvent(ws, 'chat', { sessionKey: 'kestrum-other', state: 'final', message: msg('no') });
  sendEvent(ws, 'chat', { sessionKey: 'cron', state: 'final', message: msg('Final') });
  await tick(100);
  expect(pushes).toEqual(['partial!', 'Final!']);
});

test('listSkills maps entries and answers [] on failure', async () => {
  const { client } = await setup({
    methods: { 'skills.status': () => ({ skills: [{ name: 'a', emoji: '🔧', eligible: true, disabled: false, source: 'x' }] }) },
  });
  expect(await client.listSkills()).toEqual([
    { name: 'a', description: '', emoji: '🔧', eligible: true, disabled: false, source: 'x' },
  ]);
  const bad = await setup({ refuse: { code: 'X' } });
  expect(await bad.client.listSkills()).toEqual([]);
});
