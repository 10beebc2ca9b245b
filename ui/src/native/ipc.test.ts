import { Channel, invoke } from './ipc';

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
