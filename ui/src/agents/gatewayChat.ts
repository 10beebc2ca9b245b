// What the page's gateway client and the OpenClaw bridge share while a chat
// runs: the sessions waiting for the gateway's events and how an event
// finds its session, the queue of streamed items the reply loop drains, and
// the text of a chat error.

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
