// The root view: the sign-in screen while nobody is signed in, else the
// workspace (sidebar, main panel with status bar, update checker). It owns the
// chat state of the page and ties the link, the conversation storage and the
// chat view together.
import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useSettingsStore } from './stores/settingsStore';
import { useAuthStore } from './stores/authStore';
import { secretsHydrated, useSecretsHydrated, useSecretsStatus } from './secrets/status';
import { useChangelogStore } from './stores/changelogStore';
import { LAST_GREETING_KEY } from './stores/keys';
import { useNativeLink } from './link/useNativeLink';
import { buildHistory } from './link/history';
import { invoke } from './native/ipc';
import type { ChatAttachment, Message, SkillInvoked } from './link/types';
import * as Conv from './storage/conversationStorage';
import { selectServer } from './auth/selectServer';
import { useAgentLinks } from './agents/useAgentLinks';
import { newId } from './util/id';
import { httpBase } from './util/serverBase';
import { companionDays, todayDate } from './util/days';
import { storageGet, storageSet } from './util/safeStorage';
import { notifyPush } from './util/notify';
import { APP_VERSION } from './config';
import { choosePanel, closedPanels, closeOnEscape, closeOnNewChat, openFromSidebar, type PanelFlags } from './views/panels';
import { LoginScreen } from './views/login/LoginScreen';
import {
  ActiveSkills,
  BacktestFrame,
  ChatInput,
  CustomerServiceFrame,
  MemoryView,
  MessageList,
  SettingsPanel,
  Sidebar,
  SkillsLibrary,
  StatusBar,
  TodayScreen,
  UpdateChecker,
  VaultDialog,
} from './views/lazyViews';
import { StorageNotice } from './views/chat/StorageNotice';
import { DialogHost } from './dialogs/DialogHost';

export const STOPPED_SUFFIX = '\n\n*(generation stopped)*';

function toMessage(m: Conv.StoredMessage): Message {
  const out: Message = { id: m.id, role: m.role, content: m.content, timestamp: m.timestamp };
  if (m.attachments && m.attachments.length > 0) out.attachments = m.attachments;
  return out;
}

interface VaultState {
  open: boolean;
  isSetup: boolean;
  error: string | null;
}

export function App() {
  const settings = useSettingsStore();
  const auth = useAuthStore();
  const ws = useNativeLink();
  // Keys and tokens come from the credential store a moment after start;
  // nothing connects or signs in with them before.
  const secretsReady = useSecretsHydrated();
  const tokenReady = useSecretsStatus((st) => st.auth);

  // --- chat state ----------------------------------------------------------
  const [messages, setMessagesState] = useState<Message[]>([]);
  const messagesRef = useRef<Message[]>([]);
  const setMessages = useCallback((next: Message[] | ((prev: Message[]) => Message[])) => {
    const value = typeof next === 'function' ? next(messagesRef.current) : next;
    messagesRef.current = value;
    setMessagesState(value);
  }, []);
  const [streamingText, setStreamingState] = useState<string | null>(null);
  const streamingRef = useRef<string | null>(null);
  const setStreamingText = useCallback((v: string | null) => {
    streamingRef.current = v;
    setStreamingState(v);
  }, []);
  const [panels, setPanels] = useState<PanelFlags>(closedPanels);
  const [linkError, setLinkError] = useState<string | null>(null);
  const [connectRound, setConnectRound] = useState(0);
  const [quotedText, setQuotedText] = useState<string | null>(null);
  const [pendingAttachments, setPendingAttachments] = useState<ChatAttachment[]>([]);
  const [hasMore, setHasMore] = useState(true);
  // A message that could not be kept in storage is reported once.
  const [storageNotice, setStorageNotice] = useState(false);
  const [privateMode, setPrivateModeState] = useState(false);
  const privateRef = useRef(false);
  const setPrivateMode = (v: boolean) => {
    privateRef.current = v;
    setPrivateModeState(v);
  };
  const [vault, setVault] = useState<VaultState>({ open: false, isSetup: false, error: null });
  const dropNextReplyRef = useRef(false);
  const [showToday, setShowToday] = useState(() => storageGet(LAST_GREETING_KEY) !== todayDate());
  const convIdRef = useRef<string>(newId());
  const pushQueueRef = useRef<string[]>([]);

  // Latest values for callbacks that outlive a render.
  const latest = useRef({ settings, auth, ws, pendingAttachments });
  latest.current = { settings, auth, ws, pendingAttachments };

  const appendPushNow = useCallback(
    (content: string) => {
      setMessages((prev) => [
        ...prev,
        { id: newId(), role: 'assistant', content, timestamp: Date.now(), isPush: true },
      ]);
      notifyPush(content);
    },
    [setMessages],
  );

  const agent = useAgentLinks({ settings, auth, setLinkError, appendPush: appendPushNow });
  const agentRef = useRef(agent);
  agentRef.current = agent;

  // --- conversation --------------------------------------------------------
  const storeConversationTouch = (title?: string) => {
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

  const memoryAuth = () => {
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
      },
      memoryAuth(),
    );
    if (!outcome.stored) setStorageNotice(true);
    return outcome.cut;
  };

  // --- replies -------------------------------------------------------------
  const replyDone = useCallback(
    (text: string, skillsInvoked?: SkillInvoked[], attachments?: ChatAttachment[]) => {
      if (dropNextReplyRef.current) {
        dropNextReplyRef.current = false;
        setStreamingText(null);
        return;
      }
      const priv = privateRef.current;
      const msg: Message = { id: newId(), role: 'assistant', content: text, timestamp: Date.now() };
      if (skillsInvoked) msg.skillsInvoked = skillsInvoked;
      if (attachments && attachments.length > 0) msg.attachments = attachments;
      if (priv) msg.isVault = true;
      setMessages((prev) => [...prev, msg]);
      setStreamingText(null);
      if (priv) return;
      const madeRoom = keepMessage(msg);
      storeConversationTouch();
      const cut = Conv.trimConversation(convIdRef.current, memoryAuth());
      if (cut || madeRoom) loadNewestPage();
    },
    // keepMessage and memoryAuth read only refs.
    [setMessages, setStreamingText, loadNewestPage],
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
      const { ws: link, pendingAttachments: atts } = latest.current;
      const conv = Conv.findConversation(convIdRef.current);
      const priv = privateRef.current;
      // A private message never reaches storage, not even as a title.
      if (conv && conv.title === 'Chat' && !priv) storeConversationTouch(text.slice(0, 50) || 'New Chat');
      const history = buildHistory(messagesRef.current);
      const msg: Message = { id: newId(), role: 'user', content: text, timestamp: Date.now() };
      if (atts.length > 0) msg.attachments = atts;
      if (priv) msg.isVault = true;
      setMessages((prev) => [...prev, msg]);
      setStreamingText('');
      if (!priv && keepMessage(msg)) loadNewestPage();
      storeConversationTouch();
      const a = agentRef.current;
      if (a.inUse) {
        a.send(text, atts, { onChunk: (t) => setStreamingText(t), onDone: (t) => replyDone(t), onError: replyFailed });
        return;
      }
      void link.sendMessage(
        convIdRef.current,
        text,
        history,
        { onChunk: (t) => setStreamingText(t), onDone: replyDone, onError: replyFailed },
        atts.length > 0 ? { attachments: atts } : {},
      );
    },
    [setMessages, setStreamingText, replyDone, replyFailed, loadNewestPage],
  );

  // --- stop ----------------------------------------------------------------
  const stop = useCallback(() => {
    const a = agentRef.current;
    if (a.inUse) a.stop();
    else void latest.current.ws.stopGeneration();
    dropNextReplyRef.current = false;
    const text = streamingRef.current;
    if (text) {
      const priv = privateRef.current;
      const msg: Message = { id: newId(), role: 'assistant', content: text + STOPPED_SUFFIX, timestamp: Date.now() };
      if (priv) msg.isVault = true;
      setMessages((prev) => [...prev, msg]);
      if (!priv) {
        if (keepMessage(msg)) loadNewestPage();
        storeConversationTouch();
      }
      setStreamingText(null);
    } else if (text === '') {
      // Nothing arrived yet: drop the waiting bubble so pushes are not held back.
      setStreamingText(null);
    }
  }, [setMessages, setStreamingText, loadNewestPage]);

  // --- chat actions --------------------------------------------------------
  const retry = useCallback(() => {
    if (streamingRef.current !== null) return;
    const list = messagesRef.current;
    let ai = -1;
    for (let i = list.length - 1; i >= 0; i--) if (list[i].role === 'assistant') { ai = i; break; }
    if (ai < 0) return;
    let ui = -1;
    for (let i = ai - 1; i >= 0; i--) if (list[i].role === 'user') { ui = i; break; }
    if (ui < 0) return;
    const userText = list[ui].content;
    const assistantId = list[ai].id;
    setMessages((prev) => prev.filter((m) => m.id !== assistantId));
    send(userText);
  }, [setMessages, send]);

  const loadMore = useCallback(() => {
    const first = messagesRef.current[0];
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
  }, [setMessages]);

  const clearChat = useCallback(() => {
    Conv.clearMessages(convIdRef.current);
    setMessages([]);
    setStreamingText(null);
    setHasMore(false);
  }, [setMessages, setStreamingText]);

  const dismissToday = useCallback(() => {
    storageSet(LAST_GREETING_KEY, todayDate());
    setShowToday(false);
  }, []);

  // --- connection ----------------------------------------------------------
  const handleConnect = useCallback(() => {
    const a = agentRef.current;
    if (a.inUse) {
      a.handleConnect();
      return;
    }
    const { settings: s, auth: au, ws: link } = latest.current;
    if (!secretsHydrated()) return;
    setLinkError(null);
    const token = au.isLoggedIn && au.authToken ? au.authToken : undefined;
    if (s.mode === 'openclaw' && !au.isLoggedIn) {
      setLinkError('请先登录后再使用 OpenClaw');
      return;
    }
    const byok = s.mode === 'builtin' && s.builtinSubMode === 'byok';
    link.logToNative(
      `handleConnect: mode=${s.mode}, builtinSubMode=${s.builtinSubMode}, subMode=${s.openclawSubMode}, ` +
        `copawSubMode=${s.copawSubMode}, isByok=${byok}, hasToken=${!!token}`,
    );
    const selfCopaw = s.mode === 'copaw' && s.copawSubMode === 'selfhosted';
    // Every finished attempt re-arms the timer, even when the state went
    // connecting -> disconnected between two renders.
    void link
      .connect({
      url: s.serverUrl,
      mode: s.mode,
      authToken: token,
      apiKey: byok && s.apiKey ? s.apiKey : undefined,
      model: byok ? s.selectedModel || s.provider : undefined,
      copawUrl: selfCopaw ? s.copawUrl : undefined,
      copawToken: selfCopaw ? s.copawToken : undefined,
      })
      .finally(() => {
        // Signed in or out while this attempt was in flight: the link carries
        // the old token, so drop it; the timer reconnects with the new one.
        const now = latest.current;
        const tokenNow = now.auth.isLoggedIn && now.auth.authToken ? now.auth.authToken : undefined;
        if (tokenNow !== token && link.getState().connected) void link.disconnect();
        setConnectRound((n) => n + 1);
      });
  }, []);

  // --- start-up ------------------------------------------------------------
  useEffect(() => {
    selectServer()
      .then((url) => {
        const s = useSettingsStore.getState();
        if (url && url !== s.serverUrl) {
          s.setServerUrl(url);
          console.log('[App] server auto-selected:', url);
        }
      })
      .catch(() => {});
    Conv.migrateToSingleConversation();
    try {
      if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
        void Promise.resolve(Notification.requestPermission()).catch(() => {});
      }
    } catch {
      /* ignored */
    }
  }, []);

  // Sign-in change (and once at start, when the token has been read).
  useEffect(() => {
    if (!tokenReady) return;
    const { ws: link, settings: s, auth: a } = latest.current;
    if (link.connected) void link.disconnect();
    setStreamingText(null);
    setLinkError(null);
    dropNextReplyRef.current = false;
    const token = auth.authToken;
    if (token && s.deployModelMode === 'default' && (s.localOpenclawInstalled || s.localAgentInstalled)) {
      invoke('update_local_openclaw_config', {
        provider: 'deepseek',
        apiKey: token,
        model: '',
        baseUrl: `${httpBase(s.serverUrl)}/api/llm-proxy/v1`,
        userId: a.userId,
      }).catch((e) => console.error('[App] Failed to update proxy config with new token:', e));
    }
  }, [auth.authToken, tokenReady, setStreamingText]);

  // Changelog at start and at every window focus while signed in.
  useEffect(() => {
    if (!secretsReady || !auth.isLoggedIn || !auth.authToken) return;
    const refresh = () => {
      const { settings: s, auth: a } = latest.current;
      useChangelogStore
        .getState()
        .refresh({ serverUrl: s.serverUrl, token: a.authToken, currentVersion: APP_VERSION })
        .catch((e) => console.error('[Changelog] startup refresh failed:', e));
    };
    refresh();
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [auth.isLoggedIn, auth.authToken, secretsReady]);

  // Auto-connect: 500 ms after the link is found down, again after every failure.
  useEffect(() => {
    if (!secretsReady || agent.inUse || ws.connected || ws.connecting) return;
    const timer = setTimeout(handleConnect, 500);
    return () => clearTimeout(timer);
  }, [
    agent.inUse,
    ws.connected,
    ws.connecting,
    settings.mode,
    settings.builtinSubMode,
    settings.openclawSubMode,
    settings.copawSubMode,
    settings.agentSubMode,
    settings.deployType,
    settings.agentId,
    settings.agentUrl,
    auth.authToken,
    secretsReady,
    connectRound,
    handleConnect,
  ]);

  // A link that drops ends any pending reply: a later reply must not be dropped.
  useEffect(() => {
    if (!ws.connected) dropNextReplyRef.current = false;
  }, [ws.connected]);

  // Conversation of the current mode and user.
  useEffect(() => {
    const conv = Conv.getOrCreateConversation(settings.mode, auth.userId || undefined);
    convIdRef.current = conv.id;
    loadNewestPage();
    setStreamingText(null);
  }, [settings.mode, auth.userId, loadNewestPage, setStreamingText]);

  // Keyboard shortcuts.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key === 'n') {
        e.preventDefault();
        clearChat();
        setPanels((f) => closeOnNewChat(f));
      } else if (e.key === 'Escape') {
        setPanels((f) => closeOnEscape(f));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [clearChat]);

  // Push, vault and customer-service listeners.
  useEffect(() => {
    ws.setOnPush((content) => {
      if (streamingRef.current !== null) pushQueueRef.current.push(content);
      else appendPushNow(content);
    });
    ws.setOnVaultPasswordRequest((isFirstTime) => setVault({ open: true, isSetup: isFirstTime, error: null }));
    ws.setOnVaultUnlocked((message) => {
      setVault((v) => ({ ...v, open: false, error: null }));
      // The unlock answers the message that asked for it: no waiting bubble stays.
      if (streamingRef.current === '') setStreamingText(null);
      setPrivateMode(true);
      setMessages((prev) => [
        ...prev,
        { id: newId(), role: 'assistant', content: message, timestamp: Date.now(), isVault: true },
      ]);
    });
    ws.setOnVaultLocked(() => {
      setPrivateMode(false);
      setVault((v) => ({ ...v, open: false, error: null }));
      // Only a reply pending right now is dropped; later replies are kept.
      const pending = latest.current.ws.streaming || agentRef.current.streaming;
      dropNextReplyRef.current = pending;
      setMessages((prev) => prev.filter((m) => !m.isVault));
    });
    ws.setOnVaultError((text) => setVault((v) => ({ ...v, error: text })));
    const openCs = () => setPanels((f) => ({ ...f, customerService: true }));
    window.addEventListener('open-cs', openCs);
    return () => {
      window.removeEventListener('open-cs', openCs);
      ws.setOnPush(null);
      ws.setOnVaultPasswordRequest(null);
      ws.setOnVaultUnlocked(null);
      ws.setOnVaultLocked(null);
      ws.setOnVaultError(null);
    };
    // The link object's methods never change, so the listeners are set once.
  }, [appendPushNow, setMessages, setStreamingText]);

  // Pushes held back while a reply streamed are shown once it has ended.
  useEffect(() => {
    if (streamingText !== null || pushQueueRef.current.length === 0) return;
    const queued = pushQueueRef.current;
    pushQueueRef.current = [];
    const now = Date.now();
    setMessages((prev) => [
      ...prev,
      ...queued.map((content, i) => ({ id: newId(), role: 'assistant' as const, content, timestamp: now + i, isPush: true })),
    ]);
    notifyPush(queued[0]);
  }, [streamingText, setMessages]);

  // --- view ----------------------------------------------------------------
  if (!auth.isLoggedIn)
    return (
      <>
        <LoginScreen />
        <DialogHost />
      </>
    );

  const connected = agent.inUse ? agent.connected : ws.connected;
  const connecting = agent.inUse ? false : ws.connecting;
  const statusError = linkError ?? (agent.inUse ? agent.error : null) ?? ws.error;
  const replyPending = agent.inUse ? agent.streaming : ws.streaming;
  const base = httpBase(settings.serverUrl);
  const token = auth.authToken || undefined;
  const view = choosePanel(panels, showToday, messages.length === 0);

  const sendVault = (password: string, confirmPassword?: string) => {
    setVault((v) => ({ ...v, error: null }));
    ws.sendVaultPassword(password, confirmPassword, vault.isSetup).catch((e: unknown) =>
      setVault((v) => ({ ...v, error: typeof e === 'string' ? e : String((e as Error)?.message ?? e) })),
    );
  };

  let main: JSX.Element;
  switch (view) {
    case 'customerService':
      main = <CustomerServiceFrame httpBase={base} onClose={() => setPanels((f) => ({ ...f, customerService: false }))} />;
      break;
    case 'backtest':
      main = (
        <BacktestFrame
          token={auth.authToken}
          serverUrl={settings.serverUrl}
          onClose={() => setPanels((f) => ({ ...f, backtest: false }))}
        />
      );
      break;
    case 'settings':
      main = <SettingsPanel ws={ws} onClose={() => setPanels((f) => ({ ...f, settings: false }))} />;
      break;
    case 'skills':
      main = (
        <SkillsLibrary
          serverUrl={settings.serverUrl}
          authToken={token}
          ws={ws}
          onOpenBacktest={() => setPanels((f) => ({ ...f, skills: false, backtest: true }))}
          onClose={() => setPanels((f) => ({ ...f, skills: false }))}
        />
      );
      break;
    case 'memory':
      main = (
        <MemoryView
          serverUrl={settings.serverUrl}
          authToken={token}
          mode={settings.mode}
          onClose={() => setPanels((f) => ({ ...f, memory: false }))}
        />
      );
      break;
    case 'activeSkills':
      main = (
        <ActiveSkills
          mode={settings.mode}
          ws={ws}
          openclawClient={agent.openclawClient}
          serverUrl={settings.serverUrl}
          authToken={token}
          onBack={() => setPanels((f) => ({ ...f, activeSkills: false }))}
        />
      );
      break;
    case 'today':
      main = (
        <TodayScreen
          companionDays={companionDays(auth.createdAt)}
          serverUrl={settings.serverUrl}
          authToken={token}
          onSuggestion={(text) => {
            dismissToday();
            setTimeout(() => send(text), 0);
          }}
          onJustChat={dismissToday}
        />
      );
      break;
    default:
      main = (
        <div className="chat-view">
          {privateMode && (
            <div className="private-mode-banner">
              <span>🔒</span> <strong>秘洞模式</strong> <span>— 消息不会保存到本地</span>
            </div>
          )}
          <MessageList
            messages={messages}
            streamingText={streamingText}
            activeSkill={agent.inUse ? null : ws.activeSkill}
            hasMore={hasMore}
            onRetry={retry}
            onQuoteReply={(c) => setQuotedText(c)}
            onLoadMore={loadMore}
            onShowActiveSkills={() => setPanels((f) => ({ ...f, activeSkills: true }))}
            onOpenBacktest={() => setPanels((f) => ({ ...f, backtest: true }))}
          />
          {storageNotice && <StorageNotice onClose={() => setStorageNotice(false)} />}
          <ChatInput
            disabled={!connected}
            streaming={replyPending}
            quotedText={quotedText}
            pendingAttachments={pendingAttachments}
            serverHttpBase={base}
            authToken={token}
            onSend={send}
            onStop={stop}
            onClearQuote={() => setQuotedText(null)}
            onAttachmentsChange={setPendingAttachments}
          />
        </div>
      );
  }

  // The workspace's code loads on first use: nothing shows until it has.
  return (
    <Suspense fallback={null}>
    <div className="app">
      <Sidebar
        connected={connected}
        connecting={connecting}
        isLoggedIn={auth.isLoggedIn}
        phone={auth.phone}
        createdAt={auth.createdAt}
        onClearChat={clearChat}
        onOpenSkills={() => setPanels((f) => openFromSidebar(f, 'skills'))}
        onOpenMemory={() => setPanels((f) => openFromSidebar(f, 'memory'))}
        onOpenSettings={() => setPanels((f) => openFromSidebar(f, 'settings'))}
      />
      <div className="main-panel">
        <div className="main-view">
          <Suspense fallback={null}>{main}</Suspense>
        </div>
        {vault.open && (
          <Suspense fallback={null}>
          <VaultDialog
            isSetup={vault.isSetup}
            error={vault.error}
            onSubmit={sendVault}
            onClose={() => setVault((v) => ({ ...v, open: false, error: null }))}
          />
          </Suspense>
        )}
        <StatusBar
          connected={connected}
          connecting={connecting}
          sessionId={agent.inUse ? null : ws.sessionId}
          mode={settings.mode}
          error={statusError}
          bridgeStatus={agent.bridgeStatus}
        />
      </div>
      <UpdateChecker
        serverUrl={settings.serverUrl}
        currentVersion={APP_VERSION}
        locale={settings.locale === 'zh' ? 'zh' : 'en'}
      />
      <DialogHost />
    </div>
    </Suspense>
  );
}
