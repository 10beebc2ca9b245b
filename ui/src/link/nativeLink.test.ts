import { NativeLink, type LinkDeps } from './nativeLink';
import { buildHistory } from './history';
import type { Message } from './types';

function rig(answers: Record<string, (args: any) => unknown> = {}, more: Partial<LinkDeps> = {}) {
  const calls: { cmd: string; args: any }[] = [];
  const logs: string[] = [];
  const channels: { handler: (m: unknown) => void; closed: boolean }[] = [];
  const link = new NativeLink({
    invoke: (async (cmd: string, args: any = {}) => {
      calls.push({ cmd, args });
      const a = answers[cmd];
      return a ? a(args) : null;
    }) as any,
    makeChannel: (handler) => {
      const ch = { handler, closed: false, close() { ch.closed = true; }, toJSON: () => ({ $channel: channels.length }) };
      channels.push(ch);
      return ch;
    },
    log: (t) => logs.push(t),
    ...more,
  });
  const emit = (type: string, payload: unknown = {}, which = channels.length - 1) => channels[which].handler({ type, payload });
  return { link, calls, logs, channels, emit };
}

const connected = { connect_server: () => ({ session_id: 'sess-123456789', device_id: 'd', skills: [] }) };

async function connect(r: ReturnType<typeof rig>) {
  await r.link.connect({ url: 'ws://127.0.0.1:1/ws', mode: 'builtin', authToken: 'tok' });
}

function reply() {
  const seen = { chunks: [] as string[], done: [] as unknown[][], errors: [] as string[] };
  return {
    seen,
    cb: {
      onChunk: (t: string) => seen.chunks.push(t),
      onDone: (...a: unknown[]) => seen.done.push(a),
      onError: (e: string) => seen.errors.push(e),
    },
  };
}

describe('connect', () => {
  test('success: state, arguments and log lines', async () => {
    const r = rig(connected);
    await connect(r);
    expect(r.link.getState()).toMatchObject({ connected: true, connecting: false, sessionId: 'sess-123456789', error: null });
    expect(r.calls[0].cmd).toBe('connect_server');
    expect(r.calls[0].args).toMatchObject({
      url: 'ws://127.0.0.1:1/ws', mode: 'builtin', authToken: 'tok', apiKey: null, model: null,
      copawUrl: null, copawToken: null, agentUrl: null, agentToken: null, agentProtocol: null,
    });
    expect(r.calls[0].args.onEvent).toBe(r.channels[0]);
    expect(r.logs).toEqual(['connect() called, mode=builtin, url=ws://127.0.0.1:1/ws', 'connect_server resolved: sessionId=sess-123456789']);
  });

  test('failure: error text, not connected', async () => {
    const r = rig({ connect_server: () => { throw 'Connection refused'; } });
    await connect(r);
    expect(r.link.getState()).toMatchObject({ connected: false, connecting: false, error: 'Connection refused' });
    expect(r.logs[1]).toBe('connect_server FAILED: Connection refused');
  });

  test('events of an earlier connection are ignored', async () => {
    const r = rig(connected);
    await connect(r);
    await connect(r);
    expect(r.channels[0].closed).toBe(true);
    r.emit('disconnected', { reason: 'server_close' }, 0);
    expect(r.link.getState().connected).toBe(true);
    r.emit('disconnected', { reason: 'server_close' }, 1);
    expect(r.link.getState()).toMatchObject({ connected: false, sessionId: null });
  });

  test('disconnect drops the channel and resets the state even when the command fails', async () => {
    const r = rig({ ...connected, disconnect_server: () => { throw 'x'; } });
    await connect(r);
    await r.link.disconnect();
    expect(r.link.getState()).toMatchObject({ connected: false, connecting: false, sessionId: null });
    expect(r.channels[0].closed).toBe(true);
    expect(r.logs).toContain('disconnect() called');
  });
});

describe('events', () => {
  test.each([
    { name: 'done without fullContent uses the chunks', events: [['chat.chunk', { delta: 'Hel' }], ['chat.chunk', { delta: 'lo' }], ['chat.done', {}]], chunks: ['Hel', 'Hello'], done: 'Hello' },
    { name: 'done with fullContent replaces the chunks', events: [['chat.chunk', { delta: 'Hel' }], ['chat.done', { fullContent: 'Hello world' }]], chunks: ['Hel'], done: 'Hello world' },
    { name: 'empty fullContent falls back to the chunks', events: [['chat.chunk', { delta: 'A' }], ['chat.done', { fullContent: '' }]], chunks: ['A'], done: 'A' },
    { name: 'done with a null payload', events: [['chat.chunk', {}], ['chat.done', null]], chunks: [''], done: '' },
  ])('$name', async ({ events, chunks, done }) => {
    const r = rig(connected);
    await connect(r);
    const { seen, cb } = reply();
    await r.link.sendMessage('c', 'hi', [], cb);
    expect(r.link.getState().streaming).toBe(true);
    for (const [t, p] of events) r.emit(t as string, p);
    expect(seen.chunks).toEqual(chunks);
    expect(seen.done[0][0]).toBe(done);
    expect(r.link.getState()).toMatchObject({ streaming: false, activeSkill: null });
    // The buffer starts empty for the next reply.
    await r.link.sendMessage('c', 'again', [], cb);
    r.emit('chat.chunk', { delta: 'x' });
    expect(seen.chunks.at(-1)).toBe('x');
  });

  test('done passes skills invoked and attachments', async () => {
    const r = rig(connected);
    await connect(r);
    const { seen, cb } = reply();
    await r.link.sendMessage('c', 'hi', [], cb);
    const att = { id: '1', url: '/u', name: 'a.png', size: 1, mimeType: 'image/png', type: 'image' };
    r.emit('chat.done', { fullContent: 'ok', skillsInvoked: [{ name: 'shell' }], attachments: [att] });
    expect(seen.done[0]).toEqual(['ok', [{ name: 'shell' }], [att]]);
  });

  test.each(['VAULT_WRONG_PASSWORD', 'VAULT_LOCKED_OUT', 'VAULT_ERROR'])('vault error %s goes only to the vault dialog', async (code) => {
    const r = rig(connected);
    await connect(r);
    const { seen, cb } = reply();
    const vaultErrors: string[] = [];
    r.link.setOnVaultError((m) => vaultErrors.push(m));
    await r.link.sendMessage('c', 'hi', [], cb);
    r.emit('error', { code, message: 'Wrong' });
    expect(vaultErrors).toEqual(['Wrong']);
    expect(seen.errors).toEqual([]);
    expect(r.link.getState()).toMatchObject({ streaming: true, error: null });
  });

  test('other errors end the reply and reach the last send', async () => {
    const r = rig(connected);
    await connect(r);
    const { seen, cb } = reply();
    await r.link.sendMessage('c', 'hi', [], cb);
    r.emit('error', { code: 'RATE', message: 'Too many' });
    r.emit('error', {});
    expect(seen.errors).toEqual(['Too many', 'Unknown error']);
    expect(r.link.getState()).toMatchObject({ streaming: false, error: 'Unknown error' });
    expect(r.logs).toContain('channel error: Too many');
    expect(r.logs).toContain('channel error: Unknown');
  });

  test('skills, pushes, vault and disconnect', async () => {
    const r = rig(connected);
    await connect(r);
    const got: unknown[] = [];
    r.link.setOnPush((c, s) => got.push(['push', c, s]));
    r.link.setOnVaultPasswordRequest((f) => got.push(['pw', f]));
    r.link.setOnVaultUnlocked((m) => got.push(['unlocked', m]));
    r.link.setOnVaultLocked(() => got.push(['locked']));
    r.link.setOnSkillConfig((p) => got.push(['config', p]));
    r.emit('skill.start', { skillName: 'web', description: 'Searching' });
    expect(r.link.getState().activeSkill).toEqual({ name: 'web', description: 'Searching' });
    r.emit('skill.result', {});
    expect(r.link.getState().activeSkill).toBeNull();
    r.emit('skill.start', {});
    expect(r.link.getState().activeSkill).toEqual({ name: 'unknown', description: '' });
    r.emit('skill.list.response', { skills: [1, 2, 3] });
    r.emit('skill.config.response', { skillName: 's', fields: [], config: {} });
    r.emit('push.message', { content: 'news' });
    r.emit('vault.password.request', { isFirstTime: true });
    r.emit('vault.unlocked', {});
    r.emit('vault.locked', null);
    r.emit('unknown.type', {});
    expect(got).toEqual([
      ['config', { skillName: 's', fields: [], config: {} }],
      ['push', 'news', 'system'],
      ['pw', true],
      ['unlocked', ''],
      ['locked'],
    ]);
    expect(r.logs).toEqual(expect.arrayContaining([
      'skill.list.response: count=3', 'push.message: source=system, len=4',
      'vault.password.request: isFirstTime=true', 'vault.unlocked', 'vault.locked',
    ]));
    r.link.setOnPush(null);
    r.emit('push.message', { content: 'dropped' });
    expect(got).toHaveLength(5);
    const { cb } = reply();
    await r.link.sendMessage('c', 'hi', [], cb);
    r.emit('disconnected', { reason: 'stream_ended' });
    expect(r.link.getState()).toMatchObject({ connected: false, connecting: false, sessionId: null, streaming: false });
    expect(r.logs.at(-1)).toBe('channel disconnected: stream_ended');
  });
});

describe('pushes', () => {
  test.each([
    ['an object', { content: { text: 'hi' } }, 'object'],
    ['a number', { content: 42 }, 'number'],
    ['a list', { content: ['a'] }, 'object'],
    ['null', { content: null }, 'object'],
    ['missing', {}, 'undefined'],
    ['blank text', { content: '  \n' }, 'string'],
  ])('a push whose content is %s is ignored and logged', async (_name, payload, kind) => {
    const r = rig(connected);
    await connect(r);
    const got: unknown[] = [];
    r.link.setOnPush((c, s) => got.push([c, s]));
    r.emit('push.message', { ...payload, source: 'agent' });
    expect(got).toEqual([]);
    expect(r.logs).toContain(`push.message: source=agent, ignored: content is ${kind === 'string' ? 'blank' : 'not text (' + kind + ')'}`);
  });
});

describe('commands', () => {
  test('send arguments; a failed send reports through onError', async () => {
    const r = rig({ ...connected, send_message: () => { throw 'Not connected'; } });
    const { seen, cb } = reply();
    const att = { id: '1', url: '/u', name: 'a', size: 2, mimeType: 'text/plain', type: 'file' as const };
    await r.link.sendMessage('conv', 'hello', [{ role: 'user', content: 'x' }], cb, { attachments: [att] });
    expect(r.calls[0]).toEqual({
      cmd: 'send_message',
      args: { conversationId: 'conv', content: 'hello', history: [{ role: 'user', content: 'x' }], model: null, compareMode: false, attachments: [att] },
    });
    expect(seen.errors).toEqual(['Not connected']);
    expect(r.link.getState()).toMatchObject({ streaming: false, error: 'Not connected' });
    await r.link.sendMessage('conv', 'b', [], cb, { attachments: [] });
    expect(r.calls[1].args.attachments).toBeNull();
  });

  test('stop, vault password, skills', async () => {
    const r = rig(connected);
    const { cb } = reply();
    await r.link.sendMessage('c', 'x', [], cb);
    await r.link.stopGeneration();
    expect(r.link.getState().streaming).toBe(false);
    await r.link.sendVaultPassword('pw', '', false);
    await r.link.sendVaultPassword('pw', 'pw', true);
    await r.link.uninstallSkill('s');
    await r.link.requestSkillConfig('s');
    await r.link.saveSkillConfig('s', { k: 1 });
    expect(r.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ['stop_generation', {}],
      ['send_vault_password', { password: 'pw', confirmPassword: null, isSetup: false }],
      ['send_vault_password', { password: 'pw', confirmPassword: 'pw', isSetup: true }],
      ['uninstall_skill', { name: 's', agentType: 'builtin' }],
      ['request_skill_config', { skillName: 's' }],
      ['set_skill_config', { skillName: 's', config: { k: 1 } }],
    ]);
  });

  test.each([
    ['stop answered', () => null],
    ['stop failed', () => { throw 'nope'; }],
  ])('after a stop (%s) the late chunks and done of that reply are ignored; the next reply streams', async (_n, stop) => {
    const r = rig({ ...connected, stop_generation: stop });
    await connect(r);
    const first = reply();
    await r.link.sendMessage('c', 'x', [], first.cb);
    r.emit('chat.chunk', { delta: 'chunk0 ' });
    await r.link.stopGeneration();
    r.emit('chat.chunk', { delta: 'LATE-CHUNK' });
    r.emit('chat.done', { fullContent: 'chunk0 LATE-CHUNK' });
    expect(first.seen.chunks).toEqual(['chunk0 ']);
    expect(first.seen.done).toEqual([]);
    expect(r.link.getState().streaming).toBe(false);
    // An error after the stop still reaches the chat.
    r.emit('error', { message: 'later trouble' });
    expect(first.seen.errors).toEqual(['later trouble']);
    const second = reply();
    await r.link.sendMessage('c', 'y', [], second.cb);
    r.emit('chat.chunk', { delta: 'fresh' });
    r.emit('chat.done', {});
    expect(second.seen.chunks).toEqual(['fresh']);
    expect(second.seen.done).toEqual([['fresh', undefined, undefined]]);
  });

  test('a failed stop keeps streaming and sets the error', async () => {
    const r = rig({ stop_generation: () => { throw 'nope'; } });
    const { cb } = reply();
    await r.link.sendMessage('c', 'x', [], cb);
    await r.link.stopGeneration();
    expect(r.link.getState()).toMatchObject({ streaming: true, error: 'nope' });
  });
});

describe('history', () => {
  const mk = (i: number, extra: Partial<Message> = {}): Message => ({
    id: String(i), role: i % 2 ? 'assistant' : 'user', content: `c${i}`, timestamp: i, ...extra,
  });
  test('at most 40, no pushed or private messages, only role and content', () => {
    const list: Message[] = [];
    for (let i = 0; i < 60; i++) list.push(mk(i, i % 10 === 3 ? { isPush: true } : i % 10 === 7 ? { isVault: true } : {}));
    list.push(mk(99, { attachments: [{ id: 'a', url: 'u', name: 'n', size: 1, mimeType: 'm', type: 'file' }] }));
    const h = buildHistory(list);
    expect(h).toHaveLength(40);
    expect(h.at(-1)).toEqual({ role: 'assistant', content: 'c99' });
    expect(h.some((m) => /c\d*[37]$/.test(m.content))).toBe(false);
    expect(Object.keys(h[0]).sort()).toEqual(['content', 'role']);
  });
  test('short lists stay whole', () => {
    expect(buildHistory([mk(0), mk(1, { isPush: true })])).toEqual([{ role: 'user', content: 'c0' }]);
  });
});

describe('chunk hand-off', () => {
  // Hand-offs come due only when the test says so.
  function frames() {
    const queue: { fn: () => void; cancelled: boolean }[] = [];
    return {
      nextHandOff: (fn: () => void) => {
        const f = { fn, cancelled: false };
        queue.push(f);
        return { cancel: () => void (f.cancelled = true) };
      },
      run() {
        const due = queue.splice(0);
        for (const f of due) if (!f.cancelled) f.fn();
      },
    };
  }

  test('chunks between two hand-offs go on together, each time as the whole text so far', async () => {
    const f = frames();
    const r = rig(connected, { nextHandOff: f.nextHandOff });
    await connect(r);
    const { seen, cb } = reply();
    await r.link.sendMessage('c', 'hi', [], cb);
    for (let i = 0; i < 100; i++) r.emit('chat.chunk', { delta: `${i},` });
    const all = Array.from({ length: 100 }, (_, i) => `${i},`).join('');
    expect(seen.chunks).toEqual(['0,']);
    f.run();
    expect(seen.chunks).toEqual(['0,', all]);
    f.run(); // a hand-off with nothing new hands on nothing
    expect(seen.chunks).toHaveLength(2);
    r.emit('chat.chunk', { delta: 'x' });
    r.emit('chat.chunk', { delta: 'y' });
    expect(seen.chunks.at(-1)).toBe(`${all}x`);
    // The end of the reply first hands on what was held back.
    r.emit('chat.done', {});
    expect(seen.chunks.at(-1)).toBe(`${all}xy`);
    expect(seen.done[0][0]).toBe(`${all}xy`);
  });

  test('stop hands on the held-back text at once; a new send drops it', async () => {
    const f = frames();
    const r = rig(connected, { nextHandOff: f.nextHandOff });
    await connect(r);
    const first = reply();
    await r.link.sendMessage('c', 'one', [], first.cb);
    r.emit('chat.chunk', { delta: 'a' });
    r.emit('chat.chunk', { delta: 'b' });
    const stopping = r.link.stopGeneration();
    expect(first.seen.chunks).toEqual(['a', 'ab']);
    await stopping;

    r.emit('chat.chunk', { delta: 'c' });
    r.emit('chat.chunk', { delta: 'd' });
    const second = reply();
    await r.link.sendMessage('c', 'two', [], second.cb);
    f.run();
    expect(first.seen.chunks.at(-1)).not.toBe('abcd');
    expect(second.seen.chunks).toEqual([]);
    r.emit('chat.chunk', { delta: 'new' });
    expect(second.seen.chunks).toEqual(['new']);
  });
});
