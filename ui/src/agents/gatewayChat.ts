// What the page's gateway client and the OpenClaw bridge share while a chat
// runs: finding the waiting session of an event, the queue of streamed
// items the reply loop drains, and the text of a chat error.

export type ChatItem = { kind: 'delta'; text: string } | { kind: 'done' } | { kind: 'error'; message: string };

/** The waiting session an event's `sessionKey` names (with or without the "agent:main:" prefix), or null. */
export function matchSessionKey(key: unknown, waiting: { has(key: string): boolean }): string | null {
  if (typeof key !== 'string') return null;
  if (waiting.has(key)) return key;
  const bare = key.startsWith('agent:main:') ? key.slice('agent:main:'.length) : key;
  return waiting.has(bare) ? bare : null;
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
