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
//
// Every call settles. A call whose answer cannot come any more rejects: when
// the document is put away (reload, navigation, the back-forward cache) the
// relay's answers for it may be dropped, so every call still waiting rejects
// then; and a call that is not long-running rejects after CALL_DEADLINE_MS.
// Long-running commands (connecting, starting a runtime, downloads, the file
// picker, updates) have no page-side deadline: the native side bounds them.

import type { CommandName, Invoke } from './commands';

export type ChannelHandler<T> = (message: T) => void;

interface Pending {
  cmd: string;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
  timer: ReturnType<typeof setTimeout> | null;
}

/** How long a call that is not long-running may wait for its answer. */
export const CALL_DEADLINE_MS = 120_000;

/** Commands that may rightly take longer than CALL_DEADLINE_MS. */
const LONG_RUNNING: ReadonlySet<string> = new Set<CommandName>([
  'connect_server',
  'start_local_openclaw',
  'start_local_copaw',
  'http_fetch',
  'download_file',
  'fetch_image_bytes',
  'pick_and_upload_files',
  'clawhub_uninstall',
  'plugin:updater|check',
  'plugin:updater|download_and_install',
  'plugin:process|restart',
]);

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
    const p = take(msg.callId);
    if (!p) return;
    if (msg.ok) p.resolve(msg.value ?? null);
    else p.reject(msg.error);
  });
  // The document is put away: answers meant for it may never arrive.
  window.addEventListener('pagehide', () => rejectAllPending('The page was closed before the app answered'));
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

function take(callId: number): Pending | undefined {
  const p = pending.get(callId);
  if (!p) return undefined;
  pending.delete(callId);
  if (p.timer !== null) clearTimeout(p.timer);
  return p;
}

/** Rejects every call still waiting for its answer with `reason` (the text
 *  names the command too). The answers, should they come, are dropped. */
export function rejectAllPending(reason: string): void {
  for (const callId of [...pending.keys()]) {
    const p = take(callId);
    p?.reject(`${p.cmd}: ${reason}`);
  }
}

/** Calls still waiting for their answer. */
export function pendingCalls(): number {
  return pending.size;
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
    const timer = LONG_RUNNING.has(cmd)
      ? null
      : setTimeout(() => {
          take(callId)?.reject(`${cmd}: the app did not answer within ${CALL_DEADLINE_MS / 1000} s`);
        }, CALL_DEADLINE_MS);
    pending.set(callId, { cmd, resolve: resolve as (v: unknown) => void, reject, timer });
    window.dispatchEvent(
      new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId, cmd, args }) }),
    );
  });
};

/** True when the page runs inside the desktop app (the bridge announced itself). */
export function isNative(): boolean {
  return typeof document !== 'undefined' && document.documentElement.dataset.kestrumBridge === 'ready';
}
