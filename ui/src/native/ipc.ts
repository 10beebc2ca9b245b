// The page's call layer to the native side.
//
// The native bridge lives in an isolated script world of the app's own main
// frame and talks to the page through DOM events carrying JSON text:
//   page -> native   window event "kestrum:invoke"  {callId, cmd, args}
//   native -> page   window event "kestrum:reply"   {callId, ok, value | error}
//   native -> page   window event "kestrum:channel" {channelId, message}
// A Channel argument travels as {"$channel": id}. Messages of one channel
// arrive in send order, and before the reply of the call that created them.
// The commands, their arguments and answers are listed in ./commands.ts.

import type { Invoke } from './commands';

export type ChannelHandler<T> = (message: T) => void;

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

let nextCallId = 1;
let nextChannelId = 1;
const pending = new Map<number, Pending>();
const channels = new Map<number, Channel<unknown>>();
let listening = false;

function ensureListening(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  window.addEventListener('kestrum:reply', (ev: Event) => {
    const detail = (ev as CustomEvent).detail;
    if (typeof detail !== 'string') return;
    let msg: { callId: number; ok: boolean; value?: unknown; error?: unknown };
    try {
      msg = JSON.parse(detail);
    } catch {
      return;
    }
    const p = pending.get(msg.callId);
    if (!p) return;
    pending.delete(msg.callId);
    if (msg.ok) p.resolve(msg.value ?? null);
    else p.reject(msg.error);
  });
  window.addEventListener('kestrum:channel', (ev: Event) => {
    const detail = (ev as CustomEvent).detail;
    if (typeof detail !== 'string') return;
    let msg: { channelId: number; message: unknown };
    try {
      msg = JSON.parse(detail);
    } catch {
      return;
    }
    channels.get(msg.channelId)?.deliver(msg.message);
  });
}

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: ChannelHandler<T> = () => {};

  constructor(onmessage?: ChannelHandler<T>) {
    ensureListening();
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivery; later messages for this channel are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  deliver(message: unknown): void {
    this.onmessage(message as T);
  }

  toJSON(): { $channel: number } {
    return { $channel: this.id };
  }
}

/** Calls a native command; resolves with its result, rejects with its error text. */
export const invoke: Invoke = (cmd, args) => {
  ensureListening();
  const callId = nextCallId++;
  return new Promise((resolve, reject) => {
    pending.set(callId, { resolve: resolve as (v: unknown) => void, reject });
    window.dispatchEvent(
      new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId, cmd, args }) }),
    );
  });
};

/** True when the page runs inside the desktop app (the bridge announced itself). */
export function isNative(): boolean {
  return typeof document !== 'undefined' && document.documentElement.dataset.kestrumBridge === 'ready';
}
