// A stand-in for the native bridge in page tests: answers the page's command
// calls from a table of handlers and lets a test push channel messages.
import type { CommandName } from '../native/commands';

export type Handler = (args: any) => unknown | Promise<unknown>;
export type Handlers = Partial<Record<CommandName, Handler>>;

export interface FakeBridge {
  calls: { cmd: string; args: any }[];
  handlers: Handlers;
  /** Sends a message through the channel argument of the last call of `cmd` (default connect_server). */
  emit: (message: unknown, cmd?: CommandName) => void;
  callsOf: (cmd: CommandName) => any[];
  off: () => void;
}

export function installFakeBridge(handlers: Handlers = {}): FakeBridge {
  const calls: { cmd: string; args: any }[] = [];
  const listener = (ev: Event) => {
    const { callId, cmd, args } = JSON.parse((ev as CustomEvent).detail);
    calls.push({ cmd, args });
    const reply = (r: object) =>
      window.dispatchEvent(new CustomEvent('kestrum:reply', { detail: JSON.stringify({ callId, ...r }) }));
    const h = bridge.handlers[cmd as CommandName];
    let result: unknown;
    try {
      result = h ? h(args) : null;
    } catch (e) {
      reply({ ok: false, error: typeof e === 'string' ? e : String((e as Error).message) });
      return;
    }
    Promise.resolve(result).then(
      (value) => reply({ ok: true, value: value ?? null }),
      (e) => reply({ ok: false, error: typeof e === 'string' ? e : String((e as Error).message) }),
    );
  };
  window.addEventListener('kestrum:invoke', listener);
  const bridge: FakeBridge = {
    calls,
    handlers,
    emit: (message, cmd = 'connect_server') => {
      const last = [...calls].reverse().find((c) => c.cmd === cmd);
      const ref = last && Object.values(last.args).find((v: any) => v && typeof v === 'object' && '$channel' in v);
      if (!ref) throw new Error(`no channel for ${cmd}`);
      window.dispatchEvent(
        new CustomEvent('kestrum:channel', { detail: JSON.stringify({ channelId: (ref as any).$channel, message }) }),
      );
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    off: () => window.removeEventListener('kestrum:invoke', listener),
  };
  return bridge;
}
