import { CALL_DEADLINE_MS, Channel, invoke, pendingCalls, rejectAllPending } from './ipc';

// A stand-in for the native bridge: answers invoke events like the app does.
function fakeBridge(handler: (cmd: string, args: any, emit: (ch: number, m: unknown) => void) => unknown) {
  const listener = (ev: Event) => {
    const { callId, cmd, args } = JSON.parse((ev as CustomEvent).detail);
    const emit = (channelId: number, message: unknown) =>
      window.dispatchEvent(new CustomEvent('kestrum:channel', { detail: JSON.stringify({ channelId, message }) }));
    let reply: any;
    try {
      reply = { callId, ok: true, value: handler(cmd, args, emit) };
    } catch (e) {
      reply = { callId, ok: false, error: String((e as Error).message) };
    }
    window.dispatchEvent(new CustomEvent('kestrum:reply', { detail: JSON.stringify(reply) }));
  };
  window.addEventListener('kestrum:invoke', listener);
  return () => window.removeEventListener('kestrum:invoke', listener);
}

test('invoke resolves with the result and rejects with the error text', async () => {
  const off = fakeBridge((cmd) => {
    if (cmd === 'frontend_log') return null;
    throw new Error(`Command ${cmd} not found`);
  });
  await expect(invoke('frontend_log', { msg: 'a' })).resolves.toBeNull();
  // @ts-expect-error: a name outside the command map does not type-check
  await expect(invoke('nope', {})).rejects.toBe('Command nope not found');
  off();
});

test('channel messages arrive in order before the reply', async () => {
  const got: number[] = [];
  const off = fakeBridge((_cmd, args, emit) => {
    for (let i = 0; i < 1000; i++) emit(args.onEvent.$channel, i);
    return 'done';
  });
  const ch = new Channel<number>((m) => got.push(m));
  await expect(invoke('connect_server', { url: 'ws://h/ws', mode: 'server', onEvent: ch })).resolves.toBe('done');
  expect(got).toEqual(Array.from({ length: 1000 }, (_, i) => i));
  off();
});

describe('a call whose answer cannot come settles with an error', () => {
  // A bridge that takes every call and answers only when told to.
  function silentBridge() {
    const calls: { callId: number; cmd: string }[] = [];
    const listener = (ev: Event) => calls.push(JSON.parse((ev as CustomEvent).detail));
    window.addEventListener('kestrum:invoke', listener);
    const answer = (callId: number, value: unknown) =>
      window.dispatchEvent(new CustomEvent('kestrum:reply', { detail: JSON.stringify({ callId, ok: true, value }) }));
    return { calls, answer, off: () => window.removeEventListener('kestrum:invoke', listener) };
  }

  afterEach(() => {
    vi.useRealTimers();
    rejectAllPending('test over');
  });

  test.each([
    ['the document is put away', () => window.dispatchEvent(new Event('pagehide')), /page was closed/],
    ['the bridge is reset', () => rejectAllPending('the bridge was reset'), /bridge was reset/],
  ])('every waiting call rejects when %s, and a late answer is dropped', async (_what, reset, says) => {
    const bridge = silentBridge();
    const short = invoke('secret_read', { name: 'a' });
    const long = invoke('pick_and_upload_files', { serverUrl: 'http://h' });
    expect(pendingCalls()).toBe(2);
    reset();
    await expect(short).rejects.toMatch(says);
    await expect(long).rejects.toMatch(/^pick_and_upload_files: /);
    expect(pendingCalls()).toBe(0);
    // The answers come after all: nothing happens.
    for (const c of bridge.calls) bridge.answer(c.callId, 'late');
    expect(pendingCalls()).toBe(0);
    bridge.off();
  });

  test('a call that is not long-running rejects at its deadline; long-running ones wait on', async () => {
    vi.useFakeTimers();
    const bridge = silentBridge();
    const results: Record<string, string> = {};
    const track = (name: string, p: Promise<unknown>) =>
      p.then(
        () => (results[name] = 'resolved'),
        (e) => (results[name] = `rejected: ${e}`),
      );
    track('set_skill_config', invoke('set_skill_config', { skillName: 's', config: {} }));
    for (const cmd of ['connect_server', 'download_file', 'start_local_openclaw'] as const) {
      track(cmd, invoke(cmd as any, {} as any));
    }
    await vi.advanceTimersByTimeAsync(CALL_DEADLINE_MS - 1);
    expect(results).toEqual({});
    await vi.advanceTimersByTimeAsync(1);
    expect(results).toEqual({ set_skill_config: `rejected: set_skill_config: the app did not answer within ${CALL_DEADLINE_MS / 1000} s` });
    await vi.advanceTimersByTimeAsync(10 * CALL_DEADLINE_MS);
    expect(Object.keys(results)).toEqual(['set_skill_config']);
    // An answer in time still resolves the long call.
    const connect = bridge.calls.find((c) => c.cmd === 'connect_server')!;
    bridge.answer(connect.callId, null);
    await vi.advanceTimersByTimeAsync(0);
    expect(results.connect_server).toBe('resolved');
    bridge.off();
  });
});
