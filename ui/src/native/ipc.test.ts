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

test('a misspelt command or argument fails type-checking', () => {
  // Never run: `tsc --noEmit` checks that each marked line is refused.
  const calls = () => [
    // @ts-expect-error: misspelt command
    invoke('open_ur', { url: 'https://a' }),
    // @ts-expect-error: misspelt argument
    invoke('open_url', { uri: 'https://a' }),
    // @ts-expect-error: argument of the wrong type
    invoke('secret_write', { name: 'k', value: 1 }),
    // @ts-expect-error: a required argument left out
    invoke('send_vault_password', { password: 'p' }),
    // @ts-expect-error: an argument the command does not take
    invoke('stop_generation', { now: true }),
  ];
  expect(typeof calls).toBe('function');
});

test('the answer takes its type from the command', () => {
  const answers = async () => {
    const installed: boolean = await invoke('check_local_copaw_installed', {});
    const text: string = await invoke('http_fetch', { url: 'http://h/', method: 'GET' });
    // @ts-expect-error: secret_read may answer null
    const secret: string = await invoke('secret_read', { name: 'k' });
    return [installed, text, secret];
  };
  expect(typeof answers).toBe('function');
});
