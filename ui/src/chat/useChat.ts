// The chat of the root view: the current conversation and its storage, send,
// reply, stop, retry, paging and clearing, the pushes held back while a reply
// streams, private mode and what the input box holds (quote, attachments).
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ChatList } from './useChatList';
import type { LinkInUse } from '../app/useLinkInUse';
import { useStateNow } from '../app/useStateNow';
import { buildHistory } from '../link/history';
import type { ChatAttachment, Message, SkillInvoked } from '../link/types';
import { useSecretsStatus } from '../secrets/status';
import type { AuthState } from '../stores/authStore';
import type { SettingsState } from '../stores/settingsStore';
import * as Conv from '../storage/conversationStorage';
import { newId } from '../util/id';
import { translate } from '../i18n';
import { memoryExtraction, type MemoryAuth } from '../storage/memoryExtraction';

/** What a stopped reply's stored text ends with. */
export const STOPPED_SUFFIX = '\n\n' + translate('en', 'chat.generationStopped');

export interface ChatOptions {
  list: ChatList;
  link: LinkInUse;
  settings: SettingsState;
  auth: AuthState;
}

export interface Chat {
  messages: Message[];
  streamingText: string | null;
  /** Older stored messages may exist. */
  hasMore: boolean;
  /** The vault is open: messages are marked private and never stored. */
  privateMode: boolean;
  /** A message could not be kept in storage (reported once until closed). */
  storageNotice: boolean;
  closeStorageNotice: () => void;
  quotedText: string | null;
  setQuotedText: (text: string | null) => void;
  pendingAttachments: ChatAttachment[];
  setPendingAttachments: (attachments: ChatAttachment[]) => void;
  /**
   * What is typed in the message box and not sent yet, of the conversation
   * of the current mode and user: it outlives the box (views come and go)
   * but is never stored, and a sign-out drops it.
   */
  draft: string;
  setDraft: (text: string) => void;
  send: (text: string) => void;
  stop: () => void;
  retry: () => void;
  loadMore: () => void;
  clearChat: () => void;
  /** A clear that can still be undone (null when none). */
  clearedChat: Conv.ClearedMessages | null;
  /** Puts the cleared conversation back as it was stored. */
  undoClear: () => void;
  /** The undo offer ends (timed out or closed). */
  dismissUndo: () => void;
  /** The vault opened: private mode on, its message shown, no waiting bubble left. */
  vaultUnlocked: (message: string) => void;
  /** The vault closed: private messages leave the list and a reply pending now is dropped. */
  vaultLocked: () => void;
}

function toMessage(m: Conv.StoredMessage): Message {
  const out: Message = { id: m.id, role: m.role, content: m.content, timestamp: m.timestamp };
  if (m.attachments && m.attachments.length > 0) out.attachments = m.attachments;
  if (m.interrupted === true) out.interrupted = true;
  return out;
}

export function useChat({ list, link, settings, auth }: ChatOptions): Chat {
  const { messages, streamingText, setMessages, setStreamingText, messagesNow, streamingNow, appendPush, appendPushes } = list;
  const tokenReady = useSecretsStatus((st) => st.auth);
  const [quotedText, setQuotedText] = useState<string | null>(null);
  const [pendingAttachments, setPendingAttachments] = useState<ChatAttachment[]>([]);
  const draftKey = `${settings.mode}\n${auth.userId}`;
  const [drafts, setDrafts] = useState<ReadonlyMap<string, string>>(() => new Map());
  const setDraft = useCallback(
    (text: string) =>
      setDrafts((old) => {
        const next = new Map(old);
        if (text) next.set(draftKey, text);
        else next.delete(draftKey);
        return next;
      }),
    [draftKey],
  );
  // Signing out drops every draft (the next user must not find one).
  useEffect(() => {
    if (!auth.isLoggedIn) setDrafts((old) => (old.size === 0 ? old : new Map()));
  }, [auth.isLoggedIn]);
  const [hasMore, setHasMore] = useState(true);
  const [storageNotice, setStorageNotice] = useState(false);
  const [clearedChat, setClearedChat, clearedNow] = useStateNow<Conv.ClearedMessages | null>(null);
  const [privateMode, setPrivateMode, privateNow] = useStateNow(false);
  // Set by a vault lock while a reply is pending: that reply is not shown.
  const dropNextReplyRef = useRef(false);
  const convIdRef = useRef<string>(newId());
  const pushQueueRef = useRef<string[]>([]);

  // Latest values for callbacks that outlive a render.
  const latest = useRef({ settings, auth, link, pendingAttachments });
  latest.current = { settings, auth, link, pendingAttachments };

  // --- conversation --------------------------------------------------------
  const touchConversation = (title?: string) => {
    const conv = Conv.findConversation(convIdRef.current);
    if (!conv) return;
    if (title !== undefined) conv.title = title;
    conv.updatedAt = Date.now();
    Conv.saveConversation(conv);
  };

  const loadNewestPage = useCallback(() => {
    const id = convIdRef.current;
    const page = Conv.loadPage(id);
    setMessages(page.map(toMessage));
    setHasMore(page.length < Conv.countMessages(id));
  }, [setMessages]);

  const memoryAuth = (): MemoryAuth => {
    const { settings: s, auth: a } = latest.current;
    return { serverUrl: s.serverUrl, token: a.authToken, isLoggedIn: a.isLoggedIn };
  };

  /**
   * Stores a message of the current conversation. Returns true when older
   * messages were cut to make room, so the list shown must be reloaded.
   */
  const keepMessage = (msg: Message): boolean => {
    const outcome = Conv.saveMessage(
      {
        id: msg.id,
        conversationId: convIdRef.current,
        role: msg.role,
        content: msg.content,
        timestamp: msg.timestamp,
        ...(msg.attachments ? { attachments: msg.attachments } : {}),
        ...(msg.interrupted ? { interrupted: true as const } : {}),
      },
      memoryExtraction(memoryAuth()),
    );
    if (!outcome.stored) setStorageNotice(true);
    return outcome.cut;
  };
  const closeStorageNotice = useCallback(() => setStorageNotice(false), []);

  // --- replies -------------------------------------------------------------
  const replyDone = useCallback(
    (text: string, skillsInvoked?: SkillInvoked[], attachments?: ChatAttachment[]) => {
      if (dropNextReplyRef.current) {
        dropNextReplyRef.current = false;
        setStreamingText(null);
        return;
      }
      const priv = privateNow();
      const msg: Message = { id: newId(), role: 'assistant', content: text, timestamp: Date.now() };
      if (skillsInvoked) msg.skillsInvoked = skillsInvoked;
      if (attachments && attachments.length > 0) msg.attachments = attachments;
      if (priv) msg.isVault = true;
      setMessages((prev) => [...prev, msg]);
      setStreamingText(null);
      if (priv) return;
      const madeRoom = keepMessage(msg);
      touchConversation();
      const cut = Conv.trimConversation(convIdRef.current, memoryExtraction(memoryAuth()));
      if (cut || madeRoom) loadNewestPage();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keepMessage, touchConversation and memoryAuth read only refs.
    [setMessages, setStreamingText, loadNewestPage, privateNow],
  );

  const replyFailed = useCallback(
    (text: string) => {
      dropNextReplyRef.current = false;
      setMessages((prev) => [...prev, { id: newId(), role: 'assistant', content: `Error: ${text}`, timestamp: Date.now() }]);
      setStreamingText(null);
    },
    [setMessages, setStreamingText],
  );

  // --- send ----------------------------------------------------------------
  const send = useCallback(
    (text: string) => {
      const { link: l, pendingAttachments: atts } = latest.current;
      const conv = Conv.findConversation(convIdRef.current);
      const priv = privateNow();
      const history = buildHistory(messagesNow());
      const msg: Message = { id: newId(), role: 'user', content: text, timestamp: Date.now() };
      if (atts.length > 0) msg.attachments = atts;
      // A new message starts a new conversation: the cleared one stays cleared.
      setClearedChat(null);
      if (priv) msg.isVault = true;
      setMessages((prev) => [...prev, msg]);
      setStreamingText('');
      if (!priv && keepMessage(msg)) loadNewestPage();
      // A private message never reaches storage, not even as a title.
      touchConversation(conv && conv.title === 'Chat' && !priv ? text.slice(0, 50) || 'New Chat' : undefined);
      l.send(convIdRef.current, text, history, atts, {
        onChunk: (t) => setStreamingText(t),
        onDone: replyDone,
        onError: replyFailed,
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keepMessage and touchConversation read only refs.
    [setMessages, setStreamingText, messagesNow, replyDone, replyFailed, loadNewestPage, privateNow, setClearedChat],
  );

  // --- stop ----------------------------------------------------------------
  const stop = useCallback(() => {
    latest.current.link.stop();
    dropNextReplyRef.current = false;
    // Read after the stop: the server link hands on the text it holds first.
    const text = streamingNow();
    if (text) {
      const priv = privateNow();
      const msg: Message = { id: newId(), role: 'assistant', content: text + STOPPED_SUFFIX, timestamp: Date.now() };
      if (priv) msg.isVault = true;
      setMessages((prev) => [...prev, msg]);
      if (!priv) {
        if (keepMessage(msg)) loadNewestPage();
        touchConversation();
      }
      setStreamingText(null);
    } else if (text === '') {
      // Nothing arrived yet: drop the waiting bubble so pushes are not held back.
      setStreamingText(null);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keepMessage and touchConversation read only refs.
  }, [setMessages, setStreamingText, streamingNow, loadNewestPage, privateNow]);

  // --- chat actions --------------------------------------------------------
  const retry = useCallback(() => {
    if (streamingNow() !== null) return;
    const shown = messagesNow();
    let ai = -1;
    for (let i = shown.length - 1; i >= 0; i--) if (shown[i].role === 'assistant') { ai = i; break; }
    if (ai < 0) return;
    let ui = -1;
    for (let i = ai - 1; i >= 0; i--) if (shown[i].role === 'user') { ui = i; break; }
    if (ui < 0) return;
    const userText = shown[ui].content;
    const assistantId = shown[ai].id;
    setMessages((prev) => prev.filter((m) => m.id !== assistantId));
    send(userText);
  }, [setMessages, messagesNow, streamingNow, send]);

  const loadMore = useCallback(() => {
    const first = messagesNow()[0];
    if (!first) {
      setHasMore(false);
      return;
    }
    const older = Conv.loadPage(convIdRef.current, first.timestamp);
    if (older.length === 0) {
      setHasMore(false);
      return;
    }
    setMessages((prev) => [...older.map(toMessage), ...prev]);
    if (older.length < Conv.PAGE_SIZE) setHasMore(false);
  }, [setMessages, messagesNow]);

  const clearChat = useCallback(() => {
    const cleared = Conv.clearMessagesUndoable(convIdRef.current);
    // A second clear of an empty chat keeps the first one's undo.
    if (cleared) setClearedChat(cleared);
    setMessages([]);
    setStreamingText(null);
    setHasMore(false);
  }, [setMessages, setStreamingText, setClearedChat]);

  const undoClear = useCallback(() => {
    const cleared = clearedNow();
    setClearedChat(null);
    if (cleared && cleared.conversationId === convIdRef.current && Conv.restoreCleared(cleared)) loadNewestPage();
  }, [loadNewestPage, clearedNow, setClearedChat]);
  const dismissUndo = useCallback(() => setClearedChat(null), [setClearedChat]);

  // --- vault ---------------------------------------------------------------
  const vaultUnlocked = useCallback(
    (message: string) => {
      // The unlock answers the message that asked for it: no waiting bubble stays.
      if (streamingNow() === '') setStreamingText(null);
      setPrivateMode(true);
      setMessages((prev) => [
        ...prev,
        { id: newId(), role: 'assistant', content: message, timestamp: Date.now(), isVault: true },
      ]);
    },
    [setMessages, setStreamingText, streamingNow, setPrivateMode],
  );

  const vaultLocked = useCallback(() => {
    setPrivateMode(false);
    // Only a reply pending right now is dropped; later replies are kept.
    dropNextReplyRef.current = latest.current.link.replyPendingNow();
    setMessages((prev) => prev.filter((m) => !m.isVault));
  }, [setMessages, setPrivateMode]);

  // --- life of a reply -----------------------------------------------------
  // A new sign-in (and the token read once at start) ends any pending reply.
  useEffect(() => {
    if (!tokenReady) return;
    setStreamingText(null);
    dropNextReplyRef.current = false;
  }, [auth.authToken, tokenReady, setStreamingText]);

  // A server link that drops ends any pending reply: a later reply must not be dropped.
  useEffect(() => {
    if (!link.server.connected) dropNextReplyRef.current = false;
  }, [link.server.connected]);

  // A link lost while a reply was on its way: what came of the reply stays
  // in the chat (and in storage) marked as cut, until the user clears it. A
  // reply cut before any text leaves nothing (an empty answer would go into
  // every later history).
  const wasConnected = useRef(link.connected);
  useEffect(() => {
    const lost = wasConnected.current && !link.connected;
    wasConnected.current = link.connected;
    if (!lost) return;
    const text = streamingNow();
    if (text === null) return;
    setStreamingText(null);
    if (dropNextReplyRef.current || text === '') {
      dropNextReplyRef.current = false;
      return;
    }
    const priv = privateNow();
    const msg: Message = { id: newId(), role: 'assistant', content: text, timestamp: Date.now(), interrupted: true };
    if (priv) msg.isVault = true;
    setMessages((prev) => [...prev, msg]);
    if (!priv) {
      if (keepMessage(msg)) loadNewestPage();
      touchConversation();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keepMessage and touchConversation read only refs.
  }, [link.connected, streamingNow, setStreamingText, setMessages, loadNewestPage]);

  // Conversation of the current mode and user.
  useEffect(() => {
    const conv = Conv.getOrCreateConversation(settings.mode, auth.userId || undefined);
    convIdRef.current = conv.id;
    setClearedChat(null);
    loadNewestPage();
    setStreamingText(null);
  }, [settings.mode, auth.userId, loadNewestPage, setStreamingText, setClearedChat]);

  // --- pushes --------------------------------------------------------------
  // The server link's pushes wait while a reply streams. The link object's
  // methods never change, so the listener is set once.
  useEffect(() => {
    const server = latest.current.link.server;
    server.setOnPush((content) => {
      if (streamingNow() !== null) pushQueueRef.current.push(content);
      else appendPush(content);
    });
    return () => server.setOnPush(null);
  }, [appendPush, streamingNow]);

  // Pushes held back while a reply streamed are shown once it has ended.
  useEffect(() => {
    if (streamingText !== null || pushQueueRef.current.length === 0) return;
    const queued = pushQueueRef.current;
    pushQueueRef.current = [];
    appendPushes(queued);
  }, [streamingText, appendPushes]);

  return {
    messages,
    streamingText,
    hasMore,
    privateMode,
    storageNotice,
    closeStorageNotice,
    quotedText,
    setQuotedText,
    pendingAttachments,
    setPendingAttachments,
    draft: drafts.get(draftKey) ?? '',
    setDraft,
    send,
    stop,
    retry,
    loadMore,
    clearChat,
    clearedChat,
    undoClear,
    dismissUndo,
    vaultUnlocked,
    vaultLocked,
  };
}
