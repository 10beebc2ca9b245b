// @vitest-environment node
// One chat turn with an OpenClaw gateway, run through both of its sinks: the
// page's direct client (callbacks) and the OpenClaw bridge (server frames).
// Each case gives what the gateway does and what the turn ends with; where
// the two callers' rules differ (the direct client compacts an overflowing
// session, the bridge waits a moment after "final" and falls back to the
// send's answer) the case says so for each.
import type { WebSocket } from 'ws';
import { OpenClawBridge } from './openclawBridge';
import { OpenClawGatewayClient } from './openclawGateway';
import { MemoryStorage, Peer, gatewayPeer, sendEvent, startPeer, until, wsFactory } from '../test/agentPeers';

type Methods = Record<string, (params: any, ws: WebSocket, id: string) => unknown | undefined>;
type Outcome = { chunks: string[]; done?: string; error?: string };
type Run = { outcome: Outcome; calls: string[]; sent: Record<string, unknown>[] };

let peers: Peer[] = [];
let stops: (() => void)[] = [];
afterEach(async () => {
  stops.forEach((s) => s());
  await Promise.all(peers.map((p) => p.close()));
  peers = [];
  stops = [];
});

/** A gateway whose methods are recorded in `calls` before `methods` answers them. */
async function gateway(methods: Methods, calls: string[], sent: Record<string, unknown>[]) {
  const recorded: Methods = {};
  for (const name of ['chat.send', 'chat.abort', 'sessions.compact'])
    recorded[name] = (p, ws, id) => {
      calls.push(name);
      if (name === 'chat.send') sent.push(p);
      return methods[name] ? methods[name](p, ws, id) : {};
    };
  const peer = await gatewayPeer({ methods: recorded });
  peers.push(peer);
  return peer;
}

async function throughClient(methods: Methods): Promise<Run> {
  const calls: string[] = [];
  const sent: Record<string, unknown>[] = [];
  const peer = await gateway(methods, calls, sent);
  const client = new OpenClawGatewayClient(peer.url, 'gw-token', { socketFactory: wsFactory, storage: new MemoryStorage() });
  stops.push(() => client.disconnect());
  client.sessionKey = 'kestrum-u1';
  const outcome: Outcome = { chunks: [] };
  await client.sendChat('hello', {
    onChunk: (c) => outcome.chunks.push(c),
    onDone: (t) => (outcome.done = t),
    onError: (e) => (outcome.error = e),
  });
  return { outcome, calls, sent };
}

async function throughBridge(methods: Methods): Promise<Run> {
  const calls: string[] = [];
  const sent: Record<string, unknown>[] = [];
  const gw = await gateway(methods, calls, sent);
  const service = await startPeer((ws, frame) => {
    if (frame.type === 'bridge.register') ws.send(JSON.stringify({ type: 'bridge.registered', payload: { bridgeId: 'b-1' } }));
  });
  peers.push(service);
  const bridge = new OpenClawBridge(service.url, 'user-token', gw.url, 'gw-token', {
    socketFactory: wsFactory,
    storage: new MemoryStorage(),
  });
  stops.push(() => bridge.stop());
  bridge.start();
  await until(() => bridge.status().serverConnected && bridge.status().gatewayConnected);
  service.sockets[0].send(
    JSON.stringify({ type: 'bridge.chat.request', payload: { conversationId: 'c1', content: 'hello', sessionKey: 'kestrum-u1' } }),
  );
  const end = await service.waitFrame((f) => f.type === 'bridge.chat.done' || f.type === 'bridge.chat.error');
  const outcome: Outcome = {
    chunks: service.frames.filter((f) => f.type === 'bridge.chat.chunk').map((f) => f.payload.delta),
  };
  if (end.type === 'bridge.chat.done') outcome.done = end.payload.fullContent;
  else outcome.error = end.payload.error;
  return { outcome, calls, sent };
}

const events = (ws: WebSocket, list: [string, Record<string, unknown>][]) =>
  setTimeout(() => list.forEach(([event, payload]) => sendEvent(ws, event, payload)), 5);
const delta = (text: string, sessionKey = 'kestrum-u1'): [string, Record<string, unknown>] => [
  'agent',
  { stream: 'assistant', sessionKey, data: { delta: text } },
];
const chatState = (state: string, extra: Record<string, unknown> = {}): [string, Record<string, unknown>] => [
  'chat',
  { sessionKey: 'kestrum-u1', state, ...extra },
];

interface TurnCase {
  what: string;
  methods: () => Methods;
  client: { outcome: Outcome; calls?: string[] };
  bridge: { outcome: Outcome; calls?: string[] };
}

const overflowEvery = (): Methods => ({
  'chat.send': (_p, ws) => {
    events(ws, [chatState('error', { errorMessage: 'HTTP 413 Payload Too Large' })]);
    return {};
  },
});

const cases: TurnCase[] = [
  {
    what: 'deltas of the session (with or without its agent prefix), then final',
    methods: () => ({
      'chat.send': (_p, ws) => {
        events(ws, [delta('Hel', 'agent:main:kestrum-u1'), delta('x', 'someone-else'), delta('lo'), chatState('final')]);
        return { runId: 'r1' };
      },
    }),
    client: { outcome: { chunks: ['Hel', 'lo'], done: 'Hello' } },
    bridge: { outcome: { chunks: ['Hel', 'lo'], done: 'Hello' } },
  },
  {
    what: 'an aborted run ends the turn with the text so far',
    methods: () => ({
      'chat.send': (_p, ws) => {
        events(ws, [delta('part'), chatState('aborted')]);
        return {};
      },
    }),
    client: { outcome: { chunks: ['part'], done: 'part' } },
    bridge: { outcome: { chunks: ['part'], done: 'part' } },
  },
  {
    what: 'a chat error with its text',
    methods: () => ({
      'chat.send': (_p, ws) => {
        events(ws, [delta('a'), chatState('error', { errorMessage: 'model refused' })]);
        return {};
      },
    }),
    client: { outcome: { chunks: ['a'], error: 'model refused' } },
    bridge: { outcome: { chunks: ['a'], error: 'model refused' } },
  },
  {
    what: 'a chat error without a text',
    methods: () => ({
      'chat.send': (_p, ws) => {
        events(ws, [chatState('error')]);
        return {};
      },
    }),
    client: { outcome: { chunks: [], error: 'Chat error' } },
    bridge: { outcome: { chunks: [], error: 'Chat error' } },
  },
  {
    what: 'chat.send refused',
    methods: () => ({
      'chat.send': (_p, ws, id) => {
        ws.send(JSON.stringify({ type: 'res', id, ok: false, error: { code: 'X', message: 'send refused' } }));
        return undefined;
      },
    }),
    client: { outcome: { chunks: [], error: 'send refused' } },
    bridge: { outcome: { chunks: [], error: 'send refused' } },
  },
  {
    what: 'the text only in the send’s answer, which comes just after final',
    methods: () => ({
      'chat.send': (_p, ws, id) => {
        sendEvent(ws, 'chat', { sessionKey: 'kestrum-u1', state: 'final' });
        setTimeout(() => ws.send(JSON.stringify({ type: 'res', id, ok: true, payload: { response: 'from the answer' } })), 30);
        return undefined;
      },
    }),
    // The direct client ends at "final"; the bridge waits for the answer's text.
    client: { outcome: { chunks: [], done: '' } },
    bridge: { outcome: { chunks: [], done: 'from the answer' } },
  },
  {
    what: 'a context overflow, every time',
    methods: overflowEvery,
    // The direct client compacts the session once and sends again; the bridge reports it.
    client: {
      outcome: { chunks: [], error: 'HTTP 413 Payload Too Large' },
      calls: ['chat.send', 'sessions.compact', 'chat.send'],
    },
    bridge: { outcome: { chunks: [], error: 'HTTP 413 Payload Too Large' }, calls: ['chat.send'] },
  },
  {
    what: 'a context overflow once: the compacted session answers',
    methods: () => {
      let sends = 0;
      return {
        'chat.send': (_p, ws) => {
          sends++;
          if (sends === 1) events(ws, [delta('lost'), chatState('error', { errorMessage: 'context overflow' })]);
          else events(ws, [delta('fresh'), chatState('final')]);
          return {};
        },
      };
    },
    client: { outcome: { chunks: ['lost', 'fresh'], done: 'fresh' }, calls: ['chat.send', 'sessions.compact', 'chat.send'] },
    bridge: { outcome: { chunks: ['lost'], error: 'context overflow' }, calls: ['chat.send'] },
  },
  {
    what: 'a context overflow once, the first send refused late: the compacted session still answers',
    methods: () => {
      let sends = 0;
      let first: { ws: WebSocket; id: string } | null = null;
      return {
        'chat.send': (_p, ws, id) => {
          sends++;
          if (sends === 1) {
            first = { ws, id };
            events(ws, [chatState('error', { errorMessage: 'context overflow' })]);
            return undefined;
          }
          // The first send's failure comes only after the second was sent.
          const late = first!;
          setTimeout(() => late.ws.send(JSON.stringify({ type: 'res', id: late.id, ok: false, error: { code: 'X', message: 'first send failed' } })), 5);
          setTimeout(() => [delta('fresh'), chatState('final')].forEach(([e, p]) => sendEvent(ws, e, p)), 40);
          return {};
        },
      };
    },
    client: { outcome: { chunks: ['fresh'], done: 'fresh' }, calls: ['chat.send', 'sessions.compact', 'chat.send'] },
    bridge: { outcome: { chunks: [], error: 'context overflow' }, calls: ['chat.send'] },
  },
];

describe.each([
  ['the direct client', throughClient, 'client'] as const,
  ['the bridge', throughBridge, 'bridge'] as const,
])('one chat turn through %s', (_name, run, side) => {
  test.each(cases.map((c) => [c.what, c] as const))('%s', async (_what, c) => {
    const { outcome, calls, sent } = await run(c.methods());
    expect(outcome).toEqual(c[side].outcome);
    if (c[side].calls) expect(calls).toEqual(c[side].calls);
    // Every send is the same turn's message with a fresh idempotency key.
    expect(sent.every((p) => p.sessionKey === 'kestrum-u1' && p.message === 'hello' && p.timeoutMs === 120000)).toBe(true);
    expect(new Set(sent.map((p) => p.idempotencyKey)).size).toBe(sent.length);
  });
});
