// The chat list the root view shows and the reply streaming into it. Callbacks
// that outlive a render (link replies, pushes, the vault's events) read both
// as they are now.
import { useCallback } from 'react';
import type { Message } from '../link/types';
import { newId } from '../util/id';
import { notifyPush } from '../util/notify';
import { useStateNow, type Update } from '../app/useStateNow';

export interface ChatList {
  messages: Message[];
  /** null: no reply pending; "": waiting for the first chunk; else the reply so far. */
  streamingText: string | null;
  setMessages: (next: Update<Message[]>) => void;
  setStreamingText: (text: string | null) => void;
  /** The list as it is now, updates of this turn included. */
  messagesNow: () => Message[];
  /** The streaming text as it is now. */
  streamingNow: () => string | null;
  /** Appends a pushed assistant message (with a notification when the page is hidden). */
  appendPush: (content: string) => void;
  /** Appends pushed messages in order, one notification for the first. */
  appendPushes: (contents: string[]) => void;
}

export function useChatList(): ChatList {
  const [messages, setMessages, messagesNow] = useStateNow<Message[]>([]);
  const [streamingText, setStreamingText, streamingNow] = useStateNow<string | null>(null);

  const appendPushes = useCallback(
    (contents: string[]) => {
      if (contents.length === 0) return;
      const now = Date.now();
      setMessages((prev) => [
        ...prev,
        ...contents.map((content, i) => ({ id: newId(), role: 'assistant' as const, content, timestamp: now + i, isPush: true })),
      ]);
      notifyPush(contents[0]);
    },
    [setMessages],
  );
  const appendPush = useCallback((content: string) => appendPushes([content]), [appendPushes]);

  return { messages, streamingText, setMessages, setStreamingText, messagesNow, streamingNow, appendPush, appendPushes };
}
