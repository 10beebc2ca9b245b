// Conversations and their messages, kept in local storage as plain JSON lists:
// "kestrum-conversations" and "kestrum-messages-<conversation id>".
import { CONVERSATIONS_KEY, messagesKey, MIGRATED_KEY } from '../stores/keys';
import { newId } from '../util/id';
import { httpBase } from '../util/serverBase';
import { storageGet, storageRemove, storageSet } from '../util/safeStorage';
import type { ChatAttachment, ChatMessage } from '../link/types';

export interface Conversation {
  id: string;
  title: string;
  mode: string;
  userId?: string;
  createdAt: number;
  updatedAt: number;
}

export interface StoredMessage {
  id: string;
  conversationId: string;
  role: 'user' | 'assistant';
  content: string;
  timestamp: number;
  attachments?: ChatAttachment[];
}

export const PAGE_SIZE = 50;
export const TRIM_ABOVE = 500;
export const TRIM_KEEP = 200;

function readList<T>(key: string): T[] {
  const raw = storageGet(key);
  if (raw === null) return [];
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? (v as T[]) : [];
  } catch {
    return [];
  }
}

const writeList = (key: string, list: unknown[]) => storageSet(key, JSON.stringify(list));

export function listConversations(): Conversation[] {
  return readList<Conversation>(CONVERSATIONS_KEY);
}

export function conversationsOf(mode?: string, userId?: string): Conversation[] {
  const uid = userId ?? '';
  return listConversations()
    .filter((c) => (!mode || c.mode === mode) && (c.userId ?? '') === uid)
    .sort((a, b) => b.updatedAt - a.updatedAt);
}

export function saveConversation(conv: Conversation): void {
  const list = listConversations();
  const i = list.findIndex((c) => c.id === conv.id);
  if (i >= 0) list[i] = conv;
  else list.push(conv);
  writeList(CONVERSATIONS_KEY, list);
}

export function findConversation(id: string): Conversation | undefined {
  return listConversations().find((c) => c.id === id);
}

export function getOrCreateConversation(mode: string, userId?: string): Conversation {
  const existing = conversationsOf(mode, userId)[0];
  if (existing) return existing;
  const now = Date.now();
  const conv: Conversation = { id: newId(now), title: 'Chat', mode, createdAt: now, updatedAt: now };
  if (userId) conv.userId = userId;
  saveConversation(conv);
  return conv;
}

/** Stored messages of a conversation, oldest first (equal timestamps keep their stored order). */
export function loadMessages(conversationId: string): StoredMessage[] {
  const list = readList<StoredMessage>(messagesKey(conversationId));
  // Array.prototype.sort is stable, so equal timestamps keep their order.
  return list.slice().sort((a, b) => (a.timestamp ?? 0) - (b.timestamp ?? 0));
}

export function saveMessage(msg: StoredMessage): void {
  const list = loadMessages(msg.conversationId);
  const i = list.findIndex((m) => m.id === msg.id);
  if (i >= 0) list[i] = msg;
  else list.push(msg);
  writeList(messagesKey(msg.conversationId), list);
}

export function countMessages(conversationId: string): number {
  return loadMessages(conversationId).length;
}

/** The newest 50 messages (older than `before` when given), oldest first. */
export function loadPage(conversationId: string, before?: number): StoredMessage[] {
  let list = loadMessages(conversationId);
  if (before !== undefined) list = list.filter((m) => m.timestamp < before);
  return list.slice(-PAGE_SIZE);
}

export function clearMessages(conversationId: string): void {
  writeList(messagesKey(conversationId), []);
}

/** Removes the n oldest messages and returns them as {role, content}. */
export function cutOldest(conversationId: string, n: number): ChatMessage[] {
  const list = loadMessages(conversationId);
  const removed = list.slice(0, Math.max(0, n));
  writeList(messagesKey(conversationId), list.slice(removed.length));
  return removed.map((m) => ({ role: m.role, content: m.content }));
}

/**
 * After a stored reply: above 500 messages keep the newest 200 and hand the
 * cut ones to the server's memory extraction when somebody is signed in.
 * Returns true when the conversation was cut.
 */
export function trimConversation(
  conversationId: string,
  auth: { serverUrl: string; token?: string; isLoggedIn: boolean },
  fetchFn: typeof fetch = (...a) => fetch(...a),
): boolean {
  const count = countMessages(conversationId);
  if (count <= TRIM_ABOVE) return false;
  const removed = cutOldest(conversationId, count - TRIM_KEEP);
  if (auth.isLoggedIn && auth.token && removed.length > 0) {
    try {
      fetchFn(`${httpBase(auth.serverUrl)}/memory/extract`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${auth.token}` },
        body: JSON.stringify({ messages: removed }),
      }).catch(() => {});
    } catch {
      /* fire and forget */
    }
  }
  return true;
}

/** Once per profile: keep only the newest conversation of each (mode, user). */
export function migrateToSingleConversation(): void {
  if (storageGet(MIGRATED_KEY)) return;
  const groups = new Map<string, Conversation[]>();
  for (const c of listConversations()) {
    const k = JSON.stringify([c.mode, c.userId ?? '']);
    const g = groups.get(k);
    if (g) g.push(c);
    else groups.set(k, [c]);
  }
  const kept: Conversation[] = [];
  for (const g of groups.values()) {
    g.sort((a, b) => b.updatedAt - a.updatedAt);
    kept.push(g[0]);
    for (const c of g.slice(1)) storageRemove(messagesKey(c.id));
  }
  writeList(CONVERSATIONS_KEY, kept);
  storageSet(MIGRATED_KEY, '1');
}
