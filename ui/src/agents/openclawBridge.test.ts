// @vitest-environment node
import nacl from 'tweetnacl';
import { base64UrlDecode } from './deviceIdentity';
import { BRIDGE_MAX_REFUSALS, OpenClawBridge, OpenClawBridgeStatus } from './openclawBridge';
import { log } from '../link/logger';
import { Peer, gatewayPeer, keptSockets, sendEvent, startPeer, tick, until, wsFactory } from '../test/agentPeers';

let peers: Peer[] = [];
let bridges: OpenClawBridge[] = [];
afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  bridges.forEach((b) => b.stop());
  await Promise.all(peers.map((p) => p.close()));
  peers = [];
  bridges = [];
});

function servicePeer(opts: { register?: boolean } = {}) {
  return startPeer((ws, frame) => {
    if (frame.type === 'bridge.register' && opts.register !== false)
      ws.send(JSON.stringify({ type: 'bridge.registered', payload: { bridgeId: 'b-1' } }));
  });
}

async function setup(gatewayOpts: Parameters<typeof gatewayPeer>[0] = {}, bridgeOpts = {}) {
  const service = await servicePeer();
  const gateway = await gatewayPeer(gatewayOpts);
  peers.push(service, gateway);
  const bridge = new OpenClawBridge(service.url.replace('ws://', 'http://') + '/ws', 'user-token', gateway.url + '/', 'gw-token', {
    socketFactory: wsFactory,
    ...bridgeOpts,
  });
  bridges.push(bridge);
  const statuses: OpenClawBridgeStatus[] = [];
  bridge.onStatusChange((s) => statuses.push(s));
  return { service, gateway, bridge, statuses };
}

const chatRequest = (payload: Record<string, unknown>) => JSON.stringify({ type: 'bridge.chat.request', payload });

test('registers with the envelope and reports status', async () => {
  const { service, gateway, bridge, statuses } = await setup();
  bridge.start();
  const reg = await service.waitFrame((f) => f.type === 'bridge.register');
  expect(Object.keys(reg)).toEqual(['id', 'type', 'timestamp', 'payload']);
  expect(reg.id).toMatch(/^[0-9a-f-]{36}$/);
  expect(typeof reg.timestamp).toBe('number');
  expect(reg.payload).toEqual({ authToken: 'user-token', gatewayUrl: gateway.url, agentType: 'openclaw' });
  const connect = await gateway.waitFrame((f) => f.method === 'connect');
  expect(connect.params.auth).toEqual({ token: 'gw-token' });
  // Signed by the device, the token in the signed text.
  const d = connect.params.device;
  const payload = `v1|${d.id}|gateway-client|backend|operator|operator.admin,operator.write|${d.signedAt}|gw-token`;
  expect(nacl.sign.detached.verify(new TextEncoder().encode(payload), base64UrlDecode(d.signature), base64UrlDecode(d.publicKey))).toBe(true);
  await until(() => bridge.status().serverConnected && bridge.status().gatewayConnected);
  const st = await service.waitFrame((f) => f.type === 'bridge.status' && f.payload.gatewayConnected === true);
  expect(st.payload).toEqual({ gatewayConnected: true, gatewayUrl: gateway.url });
  expect(statuses.at(-1)).toEqual({ serverConnected: true, gatewayConnected: true, bridgeId: 'b-1', error: null });
});

test('chat requests before registration are ignored', async () => {
  const service = await servicePeer({ register: false });
  const gateway = await gatewayPeer({});
  peers.push(service, gateway);
  const bridge = new OpenClawBridge(service.url, 't', gateway.url, '', { socketFactory: wsFactory });
  bridges.push(bridge);
  bridge.start();
  await service.waitFrame((f) => f.type === 'bridge.register');
  service.sockets[0].send(chatRequest({ conversationId: 'c1', content: 'hi', sessionKey: 's' }));
  service.sockets[0].send(JSON.stringify({ type: 'bridge.skill.list.request', payload: { requestId: 'r' } }));
  await tick(100);
  expect(service.frames.filter((f) => f.type !== 'bridge.register' && f.type !== 'bridge.status')).toEqual([]);
});

test('deltas become chunks, then done; tool events become skill events', async () => {
  const { service, bridge } = await setup({
    methods: {
      'chat.send': (p, ws) => {
        expect(p.message).toBe('[用户发送了文件: r.txt (1.0KB, text/plain)]\nhttp://' + service.url.slice(5) + '/files/r.txt\n\nhello');
        setTimeout(() => {
          sendEvent(ws, 'agent', { stream: 'assistant', sessionKey: 'kestrum-u', data: { delta: 'A' } });
          sendEvent(ws, 'agent', { stream: 'tool', data: { phase: 'start', name: 'ls', args: { p: 1 } } });
          sendEvent(ws, 'agent', { stream: 'assistant', sessionKey: 'agent:main:kestrum-u', data: { delta: 'B' } });
          sendEvent(ws, 'chat', { sessionKey: 'kestrum-u', state: 'final' });
        }, 5);
        return {};
      },
    },
  });
  bridge.start();
  await until(() => bridge.status().serverConnected && bridge.status().gatewayConnected);
  service.sockets[0].send(
    chatRequest({
      conversationId: 'c1', content: 'hello', sessionKey: 'kestrum-u',
      attachments: [{ name: 'r.txt', size: 1024, mimeType: 'text/plain', url: '/files/r.txt' }],
    }),
  );
  const done = await service.waitFrame((f) => f.type === 'bridge.chat.done');
  expect(done.payload).toEqual({ conversationId: 'c1', fullContent: 'AB' });
  const chat = service.frames.filter((f) => f.type.startsWith('bridge.chat'));
  expect(chat.map((f) => [f.type, f.payload])).toEqual([
    ['bridge.chat.chunk', { conversationId: 'c1', delta: 'A' }],
    ['bridge.chat.chunk', { conversationId: 'c1', delta: 'B' }],
    ['bridge.chat.done', { conversationId: 'c1', fullContent: 'AB' }],
  ]);
  const tool = service.frames.find((f) => f.type === 'bridge.skill.event');
  expect(tool.payload).toEqual({ conversationId: 'c1', phase: 'start', skillName: 'ls', data: { args: { p: 1 } } });
});

test.each([
  ['answer within 200 ms is used', 50, 'from result'],
  ['a later answer leaves the content empty', 400, ''],
])('sendResult fallback: %s', async (_n, answerDelay, expected) => {
  const { service, bridge } = await setup({
    methods: {
      'chat.send': (_p, ws, id) => {
        sendEvent(ws, 'chat', { sessionKey: 's1', state: 'final' });
        setTimeout(() => ws.send(JSON.stringify({ type: 'res', id, ok: true, payload: { response: 'from result' } })), answerDelay);
        return undefined;
      },
    },
  });
  bridge.start();
  await until(() => bridge.status().serverConnected && bridge.status().gatewayConnected);
  service.sockets[0].send(chatRequest({ conversationId: 'c2', content: 'x', sessionKey: 's1' }));
  const done = await service.waitFrame((f) => f.type === 'bridge.chat.done');
  expect(done.payload.fullContent).toBe(expected);
});

test('chat without a gateway answers the error at once', async () => {
  const service = await servicePeer();
  peers.push(service);
  const bridge = new OpenClawBridge(service.url, 't', 'ws://127.0.0.1:1', '', { socketFactory: wsFactory });
  bridges.push(bridge);
  bridge.start();
  await until(() => bridge.status().serverConnected);
  service.sockets[0].send(chatRequest({ conversationId: 'c3', content: 'x', sessionKey: 's' }));
  const err = await service.waitFrame((f) => f.type === 'bridge.chat.error');
  expect(err.payload).toEqual({ conversationId: 'c3', error: 'Local OpenClaw Gateway not connected' });
  service.sockets[0].send(JSON.stringify({ type: 'bridge.skill.list.request', payload: { requestId: 'q' } }));
  const sl = await service.waitFrame((f) => f.type === 'bridge.skill.list.response');
  expect(sl.payload).toEqual({ requestId: 'q', skills: [], error: 'Local OpenClaw Gateway not connected' });
});

test('skill list is mapped to skill entries', async () => {
  const { service, bridge } = await setup({
    methods: { 'skills.status': () => ({ skills: [{ name: 'web', description: 'd', emoji: 1, eligible: true, disabled: true, source: 'ws' }] }) },
  });
  bridge.start();
  await until(() => bridge.status().serverConnected && bridge.status().gatewayConnected);
  service.sockets[0].send(JSON.stringify({ type: 'bridge.skill.list.request', payload: { requestId: 'r1' } }));
  const res = await service.waitFrame((f) => f.type === 'bridge.skill.list.response');
  expect(res.payload).toEqual({
    requestId: 'r1',
    skills: [{ name: 'web', version: '1.0.0', description: 'd', author: 'OpenClaw', audit: 'ecosystem', auditSource: 'OpenClaw', enabled: false, eligible: true, source: 'ws', functions: [] }],
  });
});

test('server reconnects after 5 s; none after stop', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const kept = keptSockets();
  const { service, bridge } = await setup({}, { socketFactory: kept.factory });
  bridge.start();
  await until(() => bridge.status().serverConnected);
  service.sockets[0].close();
  await until(() => !bridge.status().serverConnected);
  await vi.advanceTimersByTimeAsync(4999);
  expect(service.sockets.length).toBe(1);
  await vi.advanceTimersByTimeAsync(1);
  await until(() => bridge.status().serverConnected);
  expect(service.sockets.length).toBe(2);
  const opened = kept.opened.length;
  bridge.stop();
  // Every socket the bridge opened is closed and its close handled; no
  // reconnect is waiting, and none is opened when its time would come.
  await until(kept.allClosed);
  expect(vi.getTimerCount()).toBe(0);
  await vi.advanceTimersByTimeAsync(20000);
  expect(kept.opened.length).toBe(opened);
  expect(service.sockets.length).toBe(2);
});

test('a server error before registration is reported and fails the start', async () => {
  const service = await startPeer((ws, f) => {
    if (f.type === 'bridge.register') ws.send(JSON.stringify({ type: 'error', payload: { message: 'Invalid token' } }));
  });
  peers.push(service);
  const bridge = new OpenClawBridge(service.url, 'bad', 'ws://127.0.0.1:1', '', { socketFactory: wsFactory });
  bridges.push(bridge);
  const statuses: OpenClawBridgeStatus[] = [];
  bridge.onStatusChange((s) => statuses.push(s));
  const info = vi.spyOn(log, 'info');
  bridge.start();
  await until(() => statuses.some((s) => s.error === 'Invalid token'));
  // The start's server connect failed with the server's words; no registration took.
  await until(() => info.mock.calls.some((c) => c[0] === '[Bridge] Server initial connect failed:'));
  expect(info.mock.calls.filter((c) => c[0] === '[Bridge] Server initial connect failed:')).toEqual([
    ['[Bridge] Server initial connect failed:', 'Invalid token'],
  ]);
  expect(bridge.status()).toMatchObject({ serverConnected: false, bridgeId: null });
  expect(service.frames.some((f) => f.type === 'bridge.status')).toBe(false);
});

test('gateway refusals stop the reconnects after a few', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const { gateway, bridge, statuses } = await setup(
    { refuse: { code: 'INVALID_REQUEST', message: 'protocol mismatch' }, closeOnRefuse: 1002 },
    { reconnectDelayMs: 5000 },
  );
  bridge.start();
  const connects = () => gateway.frames.filter((f) => f.method === 'connect').length;
  for (let n = 1; n <= BRIDGE_MAX_REFUSALS; n++) {
    await until(() => connects() === n && !bridge.status().gatewayConnected && statuses.some((s) => s.error === 'protocol mismatch'));
    await until(() => gateway.sockets.filter((s) => s.readyState === s.CLOSED).length === n);
    await vi.advanceTimersByTimeAsync(5000);
  }
  const quiet = Date.now();
  await until(() => Date.now() - quiet > 150);
  expect(connects()).toBe(BRIDGE_MAX_REFUSALS);
  expect(bridge.status().error).toBe('protocol mismatch');
});

test('a refusal whose message is not a text shows as a text in the status', async () => {
  const { bridge, statuses } = await setup({ refuse: { code: 'INVALID_REQUEST', message: { nested: 1 } as unknown as string }, closeOnRefuse: 1002 });
  bridge.start();
  await until(() => statuses.some((s) => s.error === 'Gateway connect failed'));
  expect(statuses.every((s) => s.error === null || typeof s.error === 'string')).toBe(true);
});
