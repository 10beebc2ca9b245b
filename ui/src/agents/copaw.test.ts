// @vitest-environment node
import http from 'node:http';
import { AddressInfo } from 'node:net';
import { CoPawBridge } from './copawBridge';
import { CoPawClient } from './copawClient';
import { setRuntimeFetch } from './runtimeHttp';
import { Peer, keptSockets, startPeer, until, wsFactory } from '../test/agentPeers';

type Handler = (req: http.IncomingMessage, res: http.ServerResponse, body: string) => void;
let servers: http.Server[] = [];
let peers: Peer[] = [];
let bridges: CoPawBridge[] = [];
afterEach(async () => {
  bridges.forEach((b) => b.stop());
  await Promise.all(peers.map((p) => p.close()));
  await Promise.all(servers.map((s) => new Promise((r) => { s.closeAllConnections(); s.close(r); })));
  servers = [];
  peers = [];
  bridges = [];
});

async function httpPeer(routes: Record<string, Handler>): Promise<{ base: string; hits: string[] }> {
  const hits: string[] = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      hits.push(`${req.method} ${req.url}`);
      const h = routes[`${req.method} ${req.url}`];
      if (h) h(req, res, body);
      else {
        res.statusCode = 404;
        res.end('missing');
      }
    });
  });
  servers.push(server);
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  return { base: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`, hits };
}

/** Writes the pieces with small pauses so they arrive as separate chunks. */
function stream(pieces: (string | Buffer)[]): Handler {
  return async (_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    for (const p of pieces) {
      res.write(p);
      await new Promise((r) => setTimeout(r, 15));
    }
    res.end();
  };
}

function recorder() {
  const r = { chunks: [] as string[], done: null as string | null, error: null as string | null, tools: [] as any[] };
  return {
    r,
    cb: {
      onChunk: (c: string) => r.chunks.push(c),
      onDone: (t: string) => (r.done = t),
      onError: (e: string) => (r.error = e),
      onToolEvent: (e: any) => r.tools.push(e),
    },
  };
}

test('client: a line and a multi-byte character split across writes', async () => {
  const ev = 'data: ' + JSON.stringify({ type: 'TEXT_MESSAGE_CONTENT', delta: '你好' }) + '\n';
  const bytes = Buffer.from(ev, 'utf8');
  const cut = bytes.indexOf(Buffer.from('你', 'utf8')) + 1; // inside the first character
  let sent: any;
  const { base } = await httpPeer({
    'POST /ag-ui': (req, res, body) => {
      sent = JSON.parse(body);
      stream([bytes.subarray(0, cut), bytes.subarray(cut), 'data: {"type":"TOOL_CALL_START","toolCallName":"t","args":1}\n', 'data: {"type":"RUN_FINISHED"}\n'])(req, res, body);
    },
  });
  const client = new CoPawClient(base);
  const { r, cb } = recorder();
  await client.sendChat('hi', 'thread-1', cb);
  expect(r.chunks).toEqual(['你好']);
  expect(r.done).toBe('你好');
  expect(r.tools).toEqual([{ phase: 'start', name: 't', args: 1 }]);
  expect(sent.threadId).toBe('thread-1');
  expect(sent.messages[0]).toMatchObject({ role: 'user', content: 'hi' });
  expect(Object.keys(sent)).toEqual(['threadId', 'runId', 'messages', 'tools', 'context', 'forwardedProps']);
});

test.each([
  ['RUN_ERROR', ['data: {"type":"RUN_ERROR","message":"boom"}\n'], { error: 'boom', done: null }],
  ['[DONE]', ['data: {"type":"TEXT_MESSAGE_CONTENT","delta":"a"}\n', 'data: [DONE]\n'], { error: null, done: 'a' }],
  ['no end marker, text', ['data: {"type":"TEXT_MESSAGE_CONTENT","delta":"b"}\n'], { error: null, done: 'b' }],
  ['no end marker, no text', ['data: {"other":1}\n'], { error: 'CoPaw stream ended without a reply', done: null }],
])('client endings: %s', async (_n, pieces, expected) => {
  const { base } = await httpPeer({ 'POST /ag-ui': stream(pieces as string[]) });
  const { r, cb } = recorder();
  await new CoPawClient(base).sendChat('x', 't', cb);
  expect({ error: r.error, done: r.done }).toEqual(expected);
});

test('client: the events the bridge also takes (no space after data:, content deltas, a completed response only when nothing streamed)', async () => {
  const completed = 'data: ' + JSON.stringify({ object: 'response', status: 'completed', output: [{ content: [{ type: 'text', text: 'Z' }] }] }) + '\n';
  const cases: [string[], string[], string][] = [
    [['data:{"object":"content","delta":true,"text":"A"}\n', completed, 'data:{"type":"TOOL_CALL_RESULT","tool_call_name":"g","result":"r"}\n', 'data:[DONE]\n'], ['A'], 'A'],
    [[completed, 'data: {"type":"RUN_FINISHED"}\n'], ['Z'], 'Z'],
  ];
  for (const [pieces, chunks, done] of cases) {
    const { base } = await httpPeer({ 'POST /ag-ui': stream(pieces) });
    const { r, cb } = recorder();
    await new CoPawClient(base).sendChat('x', 't', cb);
    expect({ chunks: r.chunks, done: r.done, error: r.error }).toEqual({ chunks, done, error: null });
    if (pieces.length === 4) expect(r.tools).toEqual([{ phase: 'result', name: 'g', result: 'r' }]);
  }
});

test('client: HTTP errors and health', async () => {
  const { base } = await httpPeer({
    'POST /ag-ui': (_q, res) => {
      res.statusCode = 500;
      res.end('x'.repeat(300));
    },
    'GET /health': (_q, res) => res.end('ok'),
  });
  const { r, cb } = recorder();
  const c = new CoPawClient(base);
  await c.sendChat('x', 't', cb);
  expect(r.error).toBe('CoPaw HTTP 500: ' + 'x'.repeat(200));
  expect(await c.checkHealth()).toBe(true);
  expect(await new CoPawClient('http://127.0.0.1:1').checkHealth()).toBe(false);
});

async function bridgeSetup(routes: Record<string, Handler>, opts = {}) {
  const service = await startPeer((ws, f) => {
    if (f.type === 'bridge.register') ws.send(JSON.stringify({ type: 'bridge.registered', payload: { bridgeId: 'cb' } }));
  });
  peers.push(service);
  const copaw = await httpPeer({ 'GET /health': (_q, res) => res.end('ok'), ...routes });
  const bridge = new CoPawBridge(service.url, 'tok', copaw.base, { socketFactory: wsFactory, ...opts });
  bridges.push(bridge);
  await bridge.start();
  const ask = (payload: Record<string, unknown>) =>
    service.sockets[0].send(JSON.stringify({ type: 'bridge.chat.request', payload }));
  return { service, copaw, bridge, ask };
}

test('bridge: registers, detects the chat path after three 404s and streams', async () => {
  const { service, copaw, bridge, ask } = await bridgeSetup({});
  expect(bridge.status()).toEqual({ serverConnected: true, copawReachable: true, bridgeId: 'cb', error: null });
  const reg = await service.waitFrame((f) => f.type === 'bridge.register');
  expect(reg.payload).toEqual({ authToken: 'tok', agentType: 'copaw' });
  ask({ conversationId: 'c', content: 'hey', sessionKey: 's' });
  const err = await service.waitFrame((f) => f.type === 'bridge.chat.error');
  // All three answered 404; /agent/process is used anyway (and 404s again).
  expect(copaw.hits.filter((h) => h.startsWith('POST'))).toEqual([
    'POST /agent/process', 'POST /api/agent/process', 'POST /process', 'POST /agent/process',
  ]);
  expect(err.payload).toEqual({ conversationId: 'c', error: 'CoPaw HTTP 404: missing' });
});

test('bridge: content deltas, tool events, RUN_FINISHED; completed response only when nothing streamed', async () => {
  const completed = 'data: ' + JSON.stringify({ object: 'response', status: 'completed', output: [{ content: [{ type: 'text', text: 'AB' }] }] }) + '\n';
  let reply = [
    'data: {"object":"content","delta":true,"text":"A"}\n',
    'data:{"type":"TOOL_CALL_START","tool_call_name":"grep","args":{"q":1}}\n',
    'data: {"type":"TEXT_MESSAGE_CONTENT","delta":"B"}\n',
    'data: {"type":"TOOL_CALL_RESULT","name":"grep","result":"r"}\n',
    completed,
    'data: {"type":"RUN_FINISHED"}\n',
  ];
  let body: any;
  const { service, ask } = await bridgeSetup({
    'POST /agent/process': (req, res, b) => {
      body = JSON.parse(b);
      if (body.session_id === 'endpoint-detect') return res.end('{}');
      stream(reply)(req, res, b);
    },
  });
  ask({ conversationId: 'c1', content: 'q', sessionKey: 'sess' });
  const done = await service.waitFrame((f) => f.type === 'bridge.chat.done');
  expect(done.payload).toEqual({ conversationId: 'c1', fullContent: 'AB' });
  expect(body).toEqual({ input: [{ role: 'user', content: [{ type: 'text', text: 'q' }] }], session_id: 'sess' });
  const events = service.frames.filter((f) => f.type === 'bridge.skill.event').map((f) => f.payload);
  expect(events).toEqual([
    { conversationId: 'c1', phase: 'start', skillName: 'grep', data: { args: { q: 1 } } },
    { conversationId: 'c1', phase: 'result', skillName: 'grep', data: { result: 'r' } },
  ]);

  reply = [completed];
  ask({ conversationId: 'c2', content: 'q', sessionKey: 'sess' });
  const done2 = await service.waitFrame((f) => f.type === 'bridge.chat.done' && f.payload.conversationId === 'c2');
  expect(done2.payload.fullContent).toBe('AB');

  reply = ['data: {"type":"TEXT_MESSAGE_CONTENT","delta":"x"}\n', 'data: {"type":"RUN_ERROR","message":"bad"}\n'];
  ask({ conversationId: 'c3', content: 'q', sessionKey: 'sess' });
  const err = await service.waitFrame((f) => f.type === 'bridge.chat.error' && f.payload.conversationId === 'c3');
  expect(err.payload.error).toBe('bad');
  await new Promise((r) => setTimeout(r, 50));
  expect(service.frames.some((f) => f.type === 'bridge.chat.done' && f.payload.conversationId === 'c3')).toBe(false);
});

test('bridge: unreachable runtime refuses chat at once', async () => {
  const service = await startPeer((ws, f) => {
    if (f.type === 'bridge.register') ws.send(JSON.stringify({ type: 'bridge.registered', payload: { bridgeId: 'x' } }));
  });
  peers.push(service);
  const bridge = new CoPawBridge(service.url, 't', 'http://127.0.0.1:1', { socketFactory: wsFactory });
  bridges.push(bridge);
  await bridge.start();
  expect(bridge.status().copawReachable).toBe(false);
  service.sockets[0].send(JSON.stringify({ type: 'bridge.chat.request', payload: { conversationId: 'c', content: 'x' } }));
  const err = await service.waitFrame((f) => f.type === 'bridge.chat.error');
  expect(err.payload.error).toBe('Local CoPaw Runtime not reachable');
});

test('bridge: skill list falls back to /skills and reports the first failure', async () => {
  const { service } = await bridgeSetup(
    {
      'GET /api/skills': () => {
        /* never answers: times out */
      },
      'GET /skills': (_q, res) =>
        res.end(JSON.stringify({ skills: [{ name: 'docs', content: 'name: docs\ndescription:  "Reads docs"', source: 'builtin', enabled: false }] })),
    },
    { skillTimeoutMs: 100 },
  );
  service.sockets[0].send(JSON.stringify({ type: 'bridge.skill.list.request', payload: { requestId: 'r' } }));
  const res = await service.waitFrame((f) => f.type === 'bridge.skill.list.response');
  expect(res.payload.requestId).toBe('r');
  expect(res.payload.skills).toEqual([
    { name: 'docs', version: '1.0.0', description: 'Reads docs', author: 'builtin', audit: 'ecosystem', enabled: false, functions: [] },
  ]);
  expect(res.payload.error).toMatch(/timed out|abort/i);
});

test('bridge: failed first connection fails start', async () => {
  const copaw = await httpPeer({});
  const kept = keptSockets();
  const bridge = new CoPawBridge('ws://127.0.0.1:1', 't', copaw.base, { socketFactory: kept.factory });
  bridges.push(bridge);
  await expect(bridge.start()).rejects.toThrow();
  // The one socket it tried is closed, and the bridge says it is not linked.
  await until(kept.allClosed);
  expect(kept.opened.length).toBe(1);
  expect(bridge.status().serverConnected).toBe(false);
});

test('every request to the runtime goes through the one replaceable fetch: health checks give up at their deadline, a chat carries its abort', async () => {
  const seen: { url: string; init: RequestInit }[] = [];
  setRuntimeFetch((url, init) => {
    seen.push({ url: String(url), init: init! });
    // Never answers; fails only when aborted.
    return new Promise((_resolve, reject) => init!.signal?.addEventListener('abort', () => reject(init!.signal!.reason)));
  });
  const stop = new AbortController();
  vi.useFakeTimers();
  try {
    const client = new CoPawClient('http://copaw.test/');
    const health = client.checkHealth();
    await vi.advanceTimersByTimeAsync(2999);
    expect(seen[0].init.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(health).resolves.toBe(false);

    const bridge = new CoPawBridge('ws://127.0.0.1:1', 't', 'http://copaw.test', { healthTimeoutMs: 3000 });
    const bridgeHealth = bridge.checkHealth();
    await vi.advanceTimersByTimeAsync(6000);
    await expect(bridgeHealth).resolves.toBe(false);

    const { r, cb } = recorder();
    const chat = client.sendChat('hi', 'th', cb, { signal: stop.signal });
    await vi.advanceTimersByTimeAsync(0);
    stop.abort();
    await chat;
    expect(r.error).toBeNull();
  } finally {
    vi.useRealTimers();
    setRuntimeFetch(null);
  }
  expect(seen.map((s) => `${s.init.method} ${s.url} ${s.init.signal!.aborted}`)).toEqual([
    'GET http://copaw.test/health true',
    'GET http://copaw.test/api/version true',
    'GET http://copaw.test/health true',
    'POST http://copaw.test/ag-ui true',
  ]);
  expect(seen[3].init.signal).toBe(stop.signal);
});

// One CoPaw chat turn, run through both of its sinks: the page's client
// (callbacks) and the CoPaw bridge (server frames). Where the two callers'
// rules differ (a stream that ends with no text and no end) the case says so
// for each.
type CoPawOutcome = { chunks: string[]; done?: string; error?: string; tools: unknown[] };

async function turnThroughClient(reply: Handler): Promise<CoPawOutcome> {
  const copaw = await httpPeer({ 'POST /ag-ui': reply });
  const { r, cb } = recorder();
  await new CoPawClient(copaw.base).sendChat('q', 'thread', cb);
  const out: CoPawOutcome = { chunks: r.chunks, tools: r.tools.map((t) => [t.phase, t.name, t.args ?? t.result]) };
  if (r.done !== null) out.done = r.done;
  if (r.error !== null) out.error = r.error;
  return out;
}

async function turnThroughBridge(reply: Handler): Promise<CoPawOutcome> {
  const { service, ask } = await bridgeSetup({
    'POST /agent/process': (req, res, b) => (JSON.parse(b).session_id === 'endpoint-detect' ? res.end('{}') : reply(req, res, b)),
  });
  ask({ conversationId: 'c1', content: 'q', sessionKey: 'sess' });
  const end = await service.waitFrame((f) => f.type === 'bridge.chat.done' || f.type === 'bridge.chat.error');
  const out: CoPawOutcome = {
    chunks: service.frames.filter((f) => f.type === 'bridge.chat.chunk').map((f) => f.payload.delta),
    tools: service.frames
      .filter((f) => f.type === 'bridge.skill.event')
      .map((f) => [f.payload.phase, f.payload.skillName, f.payload.data?.args ?? f.payload.data?.result]),
  };
  if (end.type === 'bridge.chat.done') out.done = end.payload.fullContent;
  else out.error = end.payload.error;
  return out;
}

const completedAB =
  'data: ' + JSON.stringify({ object: 'response', status: 'completed', output: [{ content: [{ type: 'text', text: 'AB' }] }] }) + '\n';
const copawTurns: { what: string; reply: Handler; client: CoPawOutcome; bridge: CoPawOutcome }[] = [
  {
    what: 'deltas of both kinds and tool calls, a completed response repeating them, then the end',
    reply: stream([
      'data: {"object":"content","delta":true,"text":"A"}\n',
      'data:{"type":"TOOL_CALL_START","tool_call_name":"grep","args":{"q":1}}\n',
      'data: {"type":"TEXT_MESSAGE_CONTENT","delta":"B"}\n',
      'data: {"type":"TOOL_CALL_RESULT","name":"grep","result":"r"}\n',
      completedAB,
      'data: {"type":"RUN_FINISHED"}\n',
      'data: {"type":"TEXT_MESSAGE_CONTENT","delta":"after the end"}\n',
    ]),
    client: { chunks: ['A', 'B'], done: 'AB', tools: [['start', 'grep', { q: 1 }], ['result', 'grep', 'r']] },
    bridge: { chunks: ['A', 'B'], done: 'AB', tools: [['start', 'grep', { q: 1 }], ['result', 'grep', 'r']] },
  },
  {
    what: 'only a completed response, then [DONE]',
    reply: stream([completedAB, 'data: [DONE]\n']),
    client: { chunks: ['AB'], done: 'AB', tools: [] },
    bridge: { chunks: ['AB'], done: 'AB', tools: [] },
  },
  {
    what: 'a run error after some text',
    reply: stream(['data: {"type":"TEXT_MESSAGE_CONTENT","delta":"x"}\n', 'data: {"type":"RUN_ERROR","message":"bad"}\n']),
    client: { chunks: ['x'], error: 'bad', tools: [] },
    bridge: { chunks: ['x'], error: 'bad', tools: [] },
  },
  {
    what: 'a stream that ends with text but no end',
    reply: stream(['data: {"type":"TEXT_MESSAGE_CONTENT","delta":"half"}\n']),
    client: { chunks: ['half'], done: 'half', tools: [] },
    bridge: { chunks: ['half'], done: 'half', tools: [] },
  },
  {
    what: 'a stream that ends with neither text nor end',
    reply: stream([': keep-alive\n']),
    // The client tells the page; the bridge answers the server with the empty text.
    client: { chunks: [], error: 'CoPaw stream ended without a reply', tools: [] },
    bridge: { chunks: [], done: '', tools: [] },
  },
  {
    what: 'an HTTP failure',
    reply: (_q, res) => {
      res.statusCode = 500;
      res.end('boom');
    },
    client: { chunks: [], error: 'CoPaw HTTP 500: boom', tools: [] },
    bridge: { chunks: [], error: 'CoPaw HTTP 500: boom', tools: [] },
  },
];

describe.each([
  ['the client', turnThroughClient, 'client'] as const,
  ['the bridge', turnThroughBridge, 'bridge'] as const,
])('one CoPaw chat turn through %s', (_name, run, side) => {
  test.each(copawTurns.map((c) => [c.what, c] as const))('%s', async (_what, c) => {
    expect(await run(c.reply)).toEqual(c[side]);
  });
});
