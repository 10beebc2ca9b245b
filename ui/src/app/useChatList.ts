// The chat list the root view shows and the reply streaming into it. Callbacks
// that outlive a render (link replies, pushes, the vault's events) read both
// as they are now, so each setter keeps a ref in step with its state.
import { useCallback, useRef, useState } from 'react';
import type { Message } from '../link/types';
import { newId } from '../util/id';
import { notifyPush } from '../util/notify';

export type MessagesUpdate = Message[] | ((prev: Message[]) => Message[]);

export interface ChatList {
  messages: Message[];
  /** null: no reply pending; "": waiting for the first chunk; else the reply so far. */
  streamingText: string | null;
  setMessages: (next: MessagesUpdate) => void;
  setStreamingText: (text: string | null) => void;
  /** The list as it is now, updates of this turn included. */
  messagesNow: () => Message[];
  /** The streaming text as it is now. */
  streamingNow: () => string | null;
  /** Appends a pushed assistant message (with a notification when the page is hidden). */
  appendPush: (content: string) => void;
}

export function useChatList(): ChatList {
  const [messages, setMessagesState] = useState<Message[]>([]);
  const messagesRef = useRef<Message[]>([]);
  const setMessages = useCallback((next: MessagesUpdate) => {
    const value = typeof next === 'function' ? next(messagesRef.current) : next;
    messagesRef.current = value;
    setMessagesState(value);
  }, []);
  const [streamingText, setStreamingState] = useState<string | null>(null);
  const streamingRef = useRef<string | null>(null);
  const setStreamingText = useCallback((text: string | null) => {
    streamingRef.current = text;
    setStreamingState(text);
  }, []);
  const messagesNow = useCallback(() => messagesRef.current, []);
  const streamingNow = useCallback(() => streamingRef.current, []);

  const appendPush = useCallback(
    (content: string) => {
      setMessages((prev) => [
        ...prev,
        { id: newId(), role: 'assistant', content, timestamp: Date.now(), isPush: true },
      ]);
      notifyPush(content);
    },
    [setMessages],
  );

  return { messages, streamingText, setMessages, setStreamingText, messagesNow, streamingNow, appendPush };
}
