// Conversations and their messages, kept in local storage as plain JSON lists:
// "kestrum-conversations" and "kestrum-messages-<conversation id>".
import { CONVERSATIONS_KEY, messagesKey, MIGRATED_KEY } from '../stores/keys';
import { newId } from '../util/id';
import { storageGet, storageRemove, storageSet } from '../util/safeStorage';
import type { ChatAttachment, HistoryMessage } from '../link/types';
import { log } from '../link/logger';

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
  /** A reply cut short by a lost link (absent otherwise). */
  interrupted?: true;
}

export const PAGE_SIZE = 50;
export const TRIM_ABOVE = 500;
export const TRIM_KEEP = 200;
/**
 * A message list is also cut by its stored size (characters of its JSON
 * text): above TRIM_ABOVE_CHARS it keeps the newest messages that fit in
 * TRIM_KEEP_CHARS. Local storage holds about 5.2 million characters per
 * origin, shared by every key (one conversation per mode and user), and every
 * stored message rewrites its whole list, so a list stays well below that.
 */
export const TRIM_ABOVE_CHARS = 1_000_000;
export const TRIM_KEEP_CHARS = 400_000;
/** The size cut never takes the newest exchange. */
const TRIM_KEEP_MIN = 2;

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

/** Told of the messages a cut took out of a conversation, oldest first (never with none). */
export type CutHandler = (removed: HistoryMessage[]) => void;

/** What became of a message handed to saveMessage. */
export interface SaveOutcome {
  /** The message is in storage. */
  stored: boolean;
  /** Older messages were cut to make room (the caller reloads its page). */
  cut: boolean;
}

// The parsed message list of each key, with the exact text it was read from.
// A read compares the text in storage with that one (the same string object
// while nobody else wrote the key), so a message costs no re-parse and no
// re-sort; a write from elsewhere is noticed and parsed again.
interface CachedList {
  key: string;
  raw: string | null;
  /** Oldest first. */
  list: StoredMessage[];
  /** The stored text lists the messages in this same order. */
  inOrder: boolean;
}

const cache = new Map<string, CachedList>();

// Entries that are not message records (damaged or foreign data) are left
// out, so the views never get a message they cannot show.
const isMessage = (m: unknown): m is StoredMessage =>
  m !== null &&
  typeof m === 'object' &&
  typeof (m as StoredMessage).content === 'string' &&
  ((m as StoredMessage).role === 'user' || (m as StoredMessage).role === 'assistant');

/** The stored list and whether the text held nothing but message records. */
function parseMessages(raw: string | null): { list: StoredMessage[]; clean: boolean } {
  if (raw === null) return { list: [], clean: true };
  try {
    const v = JSON.parse(raw);
    if (!Array.isArray(v)) return { list: [], clean: false };
    const list = v.filter(isMessage);
    return { list, clean: list.length === v.length };
  } catch {
    return { list: [], clean: false };
  }
}

const isSorted = (list: StoredMessage[]) => list.every((m, i) => i === 0 || (list[i - 1].timestamp ?? 0) <= (m.timestamp ?? 0));

// Array.prototype.sort is stable, so equal timestamps keep their order.
const byTime = (list: StoredMessage[]) => list.slice().sort((a, b) => (a.timestamp ?? 0) - (b.timestamp ?? 0));

function messageList(conversationId: string): CachedList {
  const key = messagesKey(conversationId);
  const raw = storageGet(key);
  const hit = cache.get(key);
  if (hit && hit.raw === raw) return hit;
  const { list, clean } = parseMessages(raw);
  const inOrder = clean && isSorted(list);
  const entry: CachedList = { key, raw, list: inOrder ? list : byTime(list), inOrder };
  cache.delete(key);
  cache.set(key, entry);
  // Only the conversations in use are worth holding.
  while (cache.size > 2) cache.delete(cache.keys().next().value as string);
  return entry;
}

/** Writes `text` (the JSON form of `list`, oldest first) under the entry's key. */
function commit(entry: CachedList, list: StoredMessage[], text: string, quiet = false): boolean {
  if (!storageSet(entry.key, text, quiet)) return false;
  entry.list = list;
  entry.inOrder = true;
  entry.raw = text;
  return true;
}

const writeMessages = (entry: CachedList, list: StoredMessage[], quiet = false) =>
  commit(entry, list, JSON.stringify(list), quiet);

const storedChars = (entry: CachedList) => entry.raw?.length ?? 0;

const asHistory = (list: StoredMessage[]): HistoryMessage[] => list.map((m) => ({ role: m.role, content: m.content }));

/**
 * How many of the newest messages of `list` to keep so that they hold at
 * most `maxCount` messages and about `maxChars` characters (never fewer
 * than `minCount`).
 */
function newestThatFit(list: StoredMessage[], maxCount: number, maxChars: number, minCount: number): number {
  let chars = 2;
  let n = 0;
  for (let i = list.length - 1; i >= 0 && n < maxCount; i--) {
    chars += JSON.stringify(list[i]).length + 1;
    if (chars > maxChars && n >= minCount) break;
    n++;
  }
  return n;
}



/** Stored messages of a conversation, oldest first (equal timestamps keep their stored order). */
export function loadMessages(conversationId: string): StoredMessage[] {
  return messageList(conversationId).list.slice();
}

/**
 * Stores a message (replacing the one with the same id, else appending it).
 * When storage refuses the write for lack of room, the oldest messages are
 * cut (as the trim cuts them, handed to `onCut`) and the
 * write is tried again, so the newest message is kept. A message that does
 * not fit even alone leaves the stored list as it was and reports
 * `stored: false`.
 */
export function saveMessage(
  msg: StoredMessage,
  onCut?: CutHandler,
): SaveOutcome {
  const entry = messageList(msg.conversationId);
  const at = entry.list.findIndex((m) => m.id === msg.id);
  const others = at >= 0 ? entry.list.filter((_, i) => i !== at) : entry.list;
  const next = at >= 0 ? entry.list.map((m, i) => (i === at ? msg : m)) : [...others, msg];
  const last = others[others.length - 1];
  const appendable = at < 0 && entry.inOrder && (!last || (last.timestamp ?? 0) <= (msg.timestamp ?? 0));
  let ok: boolean;
  if (appendable && entry.raw !== null && others.length > 0 && entry.raw.endsWith(']')) {
    // The common case: add the new message's text to the stored text.
    ok = commit(entry, next, `${entry.raw.slice(0, -1)},${JSON.stringify(msg)}]`);
  } else {
    ok = writeMessages(entry, appendable ? next : byTime(next));
  }
  if (ok) return { stored: true, cut: false };

  // No room: keep fewer and fewer of the older messages, first as the trim
  // would, then half of what is left each time, last the message alone.
  const tries: number[] = [];
  let keep = newestThatFit(others, TRIM_KEEP, TRIM_KEEP_CHARS, 0);
  for (;;) {
    if (keep < others.length && tries[tries.length - 1] !== keep) tries.push(keep);
    if (keep === 0) break;
    keep = Math.floor(keep / 2);
  }
  for (const k of tries) {
    const kept = byTime([...others.slice(others.length - k), msg]);
    if (writeMessages(entry, kept, true)) {
      const removed = others.slice(0, others.length - k);
      log.warn(`[Storage] no room: cut ${removed.length} older messages of ${msg.conversationId} to keep the newest`);
      if (removed.length > 0) onCut?.(asHistory(removed));
      return { stored: true, cut: true };
    }
  }
  log.warn(`[Storage] message ${msg.id} (${msg.content?.length ?? 0} characters) does not fit in local storage; not kept`);
  return { stored: false, cut: false };
}

export function countMessages(conversationId: string): number {
  return messageList(conversationId).list.length;
}

/** The newest 50 messages (older than `before` when given), oldest first. */
export function loadPage(conversationId: string, before?: number): StoredMessage[] {
  const list = messageList(conversationId).list;
  let end = list.length;
  if (before !== undefined) {
    // First index whose timestamp is not smaller than `before` (the list is sorted).
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if ((list[mid].timestamp ?? 0) < before) lo = mid + 1;
      else hi = mid;
    }
    end = lo;
  }
  return list.slice(Math.max(0, end - PAGE_SIZE), end);
}

export function clearMessages(conversationId: string): void {
  writeMessages(messageList(conversationId), []);
}

/** What a clear took away: the stored text of the message list, as it was. */
export interface ClearedMessages {
  conversationId: string;
  raw: string;
}

/**
 * Clears like `clearMessages` and hands back what was stored, so the clear
 * can be undone; null when nothing was stored (nothing to undo).
 */
export function clearMessagesUndoable(conversationId: string): ClearedMessages | null {
  const raw = storageGet(messagesKey(conversationId));
  const had = messageList(conversationId).list.length > 0;
  clearMessages(conversationId);
  return had && raw !== null ? { conversationId, raw } : null;
}

/**
 * Puts a cleared message list back exactly as it was stored. Refused (false)
 * when messages were stored since the clear, or storage refuses the write.
 */
export function restoreCleared(cleared: ClearedMessages): boolean {
  if (messageList(cleared.conversationId).list.length > 0) return false;
  return storageSet(messagesKey(cleared.conversationId), cleared.raw);
}

/** Removes the n oldest messages and returns them as {role, content}. */
export function cutOldest(conversationId: string, n: number): HistoryMessage[] {
  const entry = messageList(conversationId);
  const removed = entry.list.slice(0, Math.max(0, n));
  if (!writeMessages(entry, entry.list.slice(removed.length))) return [];
  return asHistory(removed);
}

/**
 * After a stored reply: above 500 messages keep the newest 200, and above
 * TRIM_ABOVE_CHARS of stored text keep the newest that fit in
 * TRIM_KEEP_CHARS; the cut ones are handed to `onCut` (the root view sends
 * them to the server's memory extraction). Returns true when the conversation was cut.
 */
export function trimConversation(conversationId: string, onCut?: CutHandler): boolean {
  const entry = messageList(conversationId);
  const count = entry.list.length;
  const overCount = count > TRIM_ABOVE;
  const overSize = storedChars(entry) > TRIM_ABOVE_CHARS;
  if (!overCount && !overSize) return false;
  let keep = overCount ? TRIM_KEEP : count;
  if (overSize) keep = newestThatFit(entry.list, keep, TRIM_KEEP_CHARS, Math.min(TRIM_KEEP_MIN, keep));
  if (keep >= count) return false;
  const removed = cutOldest(conversationId, count - keep);
  if (removed.length === 0) return false;
  onCut?.(removed);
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
