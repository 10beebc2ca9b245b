import type { HistoryMessage, Message } from './types';

export const HISTORY_LIMIT = 40;

/** The history sent with a message: the chat list before it, without pushed and private messages, the last 40. */
export function buildHistory(messages: Message[]): HistoryMessage[] {
  return messages
    .filter((m) => !m.isPush && !m.isVault)
    .slice(-HISTORY_LIMIT)
    .map((m) => ({ role: m.role, content: m.content }));
}
