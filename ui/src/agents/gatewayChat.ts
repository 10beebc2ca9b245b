// One chat turn with an OpenClaw gateway, for the page's gateway client and
// the OpenClaw bridge alike: the sessions waiting for the gateway's events
// and how an event finds its session, the queue of streamed items, and the
// turn itself (chat.send, then its deltas, end and errors drained in order),
// which hands its reply to a sink: the page's callbacks or the server's
// bridge frames.
import { errorMessage } from './errorMessage';
import { newUuid } from './uuid';
import { log, logIgnored } from '../link/logger';

export type ChatItem = { kind: 'delta'; text: string } | { kind: 'done' } | { kind: 'error'; message: string };

/** The waiting session an event's `sessionKey` names (with or without the "agent:main:" prefix), or null. */
export function matchSessionKey(key: unknown, waiting: { has(key: string): boolean }): string | null {
  if (typeof key !== 'string') return null;
  if (waiting.has(key)) return key;
  const bare = key.startsWith('agent:main:') ? key.slice('agent:main:'.length) : key;
  return waiting.has(bare) ? bare : null;
}

type SessionListener = {
  onDelta: (delta: string) => void;
  onState: (state: string, payload: Record<string, unknown>) => void;
};

/** The chat sessions waiting for the gateway's "agent" and "chat" events. */
export class ChatSessions {
  private waiting = new Map<string, SessionListener>();

  listen(sessionKey: string, listener: SessionListener): void {
    this.waiting.set(sessionKey, listener);
  }

  forget(sessionKey: string): void {
    this.waiting.delete(sessionKey);
  }

  clear(): void {
    this.waiting.clear();
  }

  /**
   * Hands a gateway event to the session it names: an "agent" event's
   * assistant text to its session and its tool events to `onTool` (an
   * "agent" event is taken even when no session waits for it); a "chat"
   * event's state to its session. False when nobody took the event.
   */
  route(event: string, payload: Record<string, unknown>, onTool: (data: Record<string, unknown>) => void): boolean {
    if (event === 'agent') {
      const data = (payload.data ?? {}) as Record<string, unknown>;
      if (payload.stream === 'assistant') {
        const key = matchSessionKey(payload.sessionKey, this.waiting);
        const delta = data.delta;
        if (key && typeof delta === 'string' && delta) this.waiting.get(key)?.onDelta(delta);
      } else if (payload.stream === 'tool') {
        onTool(data);
      }
      return true;
    }
    if (event !== 'chat') return false;
    const key = matchSessionKey(payload.sessionKey, this.waiting);
    if (!key) return false;
    this.waiting.get(key)?.onState(String(payload.state), payload);
    return true;
  }
}

/** The text of a chat event in state "error". */
export function chatErrorText(payload: Record<string, unknown>): string {
  return typeof payload.errorMessage === 'string' && payload.errorMessage ? payload.errorMessage : 'Chat error';
}

/** Items pushed by gateway events, taken in order by one reply loop. */
export class ChatItemQueue {
  private items: ChatItem[] = [];
  private wake: (() => void) | null = null;

  push(item: ChatItem): void {
    this.items.push(item);
    this.wake?.();
  }

  /** Resolves once at least one item is queued. */
  async ready(): Promise<void> {
    if (this.items.length === 0) await new Promise<void>((r) => (this.wake = r));
    this.wake = null;
  }

  get size(): number {
    return this.items.length;
  }

  shift(): ChatItem {
    return this.items.shift() as ChatItem;
  }

  clear(): void {
    this.items.length = 0;
  }
}

/** Where a turn's reply goes. */
export interface ChatTurnSink {
  chunk(delta: string): void;
  done(fullText: string): void;
  error(message: string): void;
}

/** Gateway error texts that tell of a context too large for the model. */
export const OVERFLOW_MARKERS = ['context overflow', 'prompt too large', 'entity too large', 'payload too large'];

/** How one caller's turns differ from another's. */
export interface ChatTurnOptions {
  /** The leading words of the turn's log lines ("[OpenClaw Direct]"). */
  logPrefix: string;
  /** Pause after a "final" or "aborted" event before the turn ends, so a
   *  chat.send answer still on its way may bring the text; 0: end at once. */
  finalDelayMs?: number;
  /** On a first error that tells of a context overflow: compact the session
   *  (sessions.compact, 200 lines) and send the message again. */
  compactOnOverflow?: boolean;
  /** A turn that ends without streamed text takes the text of chat.send's
   *  answer (`response`, `text` or `content`), when it came by then. */
  textFromSendAnswer?: boolean;
  /** Stops the turn: chat.abort is sent and the turn ends with the text so far. */
  signal?: AbortSignal;
}

/** The gateway requests a turn makes. */
export interface ChatTurnLink {
  request(method: string, params: Record<string, unknown>): Promise<Record<string, unknown>>;
}

/**
 * Sends `message` under `sessionKey` and hands the reply to `sink` until the
 * turn ends (exactly one of done or error, unless the sink throws). The
 * session listens on `sessions` for the turn's length.
 */
export async function runChatTurn(
  link: ChatTurnLink,
  sessions: ChatSessions,
  sessionKey: string,
  message: string,
  sink: ChatTurnSink,
  options: ChatTurnOptions,
): Promise<void> {
  const queue = new ChatItemQueue();
  const push = (item: ChatItem) => queue.push(item);
  let finished = false;
  let sendAnswer: Record<string, unknown> | null = null;
  const finalDelay = options.finalDelayMs ?? 0;
  const onAbort = () => {
    link.request('chat.abort', { sessionKey }).catch(logIgnored(`${options.logPrefix} chat.abort`));
    push({ kind: 'done' });
  };
  sessions.listen(sessionKey, {
    onDelta: (delta) => push({ kind: 'delta', text: delta }),
    onState: (state, payload) => {
      if (state === 'final' || state === 'aborted') {
        if (finalDelay > 0) setTimeout(() => push({ kind: 'done' }), finalDelay);
        else push({ kind: 'done' });
      } else if (state === 'error') push({ kind: 'error', message: chatErrorText(payload) });
    },
  });
  // Only the latest send speaks for the turn: after a compaction resends,
  // a late answer or failure of the first one is dropped.
  let sends = 0;
  const send = () => {
    const mine = ++sends;
    link
      .request('chat.send', { sessionKey, message, idempotencyKey: newUuid(), timeoutMs: 120000 })
      .then((answer) => {
        if (mine === sends) sendAnswer = answer;
      })
      .catch((e) => {
        if (!finished && mine === sends) push({ kind: 'error', message: errorMessage(e, 'Request failed') });
      });
  };
  try {
    send();
    const signal = options.signal;
    if (signal) {
      if (signal.aborted) onAbort();
      else signal.addEventListener('abort', onAbort, { once: true });
    }
    let full = '';
    let compacted = false;
    const finishDone = () => {
      finished = true;
      if (!full && options.textFromSendAnswer && sendAnswer) {
        const a = sendAnswer;
        const fallback = [a.response, a.text, a.content].find((v) => typeof v === 'string' && v) as string | undefined;
        if (fallback) {
          full = fallback;
          log.info(`${options.logPrefix} Using sendResult fallback: ${full.length} chars`);
        }
      }
      sink.done(full);
    };
    while (!finished) {
      await queue.ready();
      while (queue.size > 0 && !finished) {
        const item = queue.shift();
        if (item.kind === 'delta') {
          full += item.text;
          sink.chunk(item.text);
        } else if (item.kind === 'done') {
          finishDone();
        } else {
          const lower = item.message.toLowerCase();
          if (options.compactOnOverflow && !compacted && OVERFLOW_MARKERS.some((m) => lower.includes(m))) {
            compacted = true;
            log.info(`${options.logPrefix} Context overflow, compacting session "${sessionKey}"...`);
            try {
              await link.request('sessions.compact', { key: sessionKey, maxLines: 200 });
              log.info(`${options.logPrefix} Session compacted, retrying...`);
              queue.clear();
              full = '';
              send();
            } catch (e) {
              log.info(`${options.logPrefix} sessions.compact failed:`, errorMessage(e, ''));
              finished = true;
              sink.error(item.message);
            }
            break;
          }
          finished = true;
          sink.error(item.message);
        }
      }
      if (!finished && signal?.aborted) finishDone();
    }
  } finally {
    finished = true;
    options.signal?.removeEventListener('abort', onAbort);
    sessions.forget(sessionKey);
  }
}
