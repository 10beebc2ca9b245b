// The link the chat goes through: the server link, or an agent link when the
// stored settings choose one. Owns the server link's connection (its
// reconnect loop and the sign-in change) and what the status bar shows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAgentLinks, type AgentLinks } from '../agents/useAgentLinks';
import { ReconnectLoop } from '../agents/linkPlumbing';
import type { NativeLinkApi } from '../link/useNativeLink';
import type { ReplyCallbacks } from '../link/nativeLink';
import type { ActiveSkill, ChatAttachment, HistoryMessage } from '../link/types';
import { invoke } from '../native/ipc';
import { useSecretsStatus } from '../secrets/status';
import type { AuthState } from '../stores/authStore';
import type { SettingsState } from '../stores/settingsStore';
import { httpBase } from '../util/serverBase';
import { log } from '../link/logger';
import { translate } from '../i18n';

export interface LinkInUseOptions {
  settings: SettingsState;
  auth: AuthState;
  ws: NativeLinkApi;
  /** Appends a pushed assistant message (the agent links' pushes). */
  appendPush: (content: string) => void;
}

export interface LinkInUse {
  /** The server link (handed to the views as `ws`). */
  server: NativeLinkApi;
  agent: AgentLinks;
  connected: boolean;
  connecting: boolean;
  /** Why the local runtime of the agent link did not start, else the root
   *  view's own link error, else the agent link's, else why a runtime or a
   *  bridge does not work, else the server link's. */
  error: string | null;
  /** A reply of the link in use is awaited or arriving. */
  replyPending: boolean;
  /** Only the server link has sessions. */
  sessionId: string | null;
  activeSkill: ActiveSkill | null;
  /** Sends one chat message through the link in use; the history goes only to the server. */
  send: (
    conversationId: string,
    text: string,
    history: HistoryMessage[],
    attachments: ChatAttachment[],
    callbacks: ReplyCallbacks,
  ) => void;
  /** Stops the reply of the link in use (the server link hands on its last chunks first). */
  stop: () => void;
  /** A reply is pending on either link right now. */
  replyPendingNow: () => boolean;
}

/** The server link's wait before a connect: once it is found down, and after
 *  every attempt that did not bring it up. */
export const SERVER_RECONNECT_MS = 500;

/** The server link's connect carries a key or token of the settings (not
 *  only the sign-in token) in this mode. */
export function connectUsesSettingsSecrets(s: Pick<SettingsState, 'mode' | 'builtinSubMode' | 'copawSubMode'>): boolean {
  return (s.mode === 'builtin' && s.builtinSubMode === 'byok') || (s.mode === 'copaw' && s.copawSubMode === 'selfhosted');
}

/** The secrets the server link's connect uses have been read (or, for the
 *  sign-in token, set by signing in: it is used from memory while the
 *  credential store is still taking it). */
function connectSecretsReady(s: SettingsState, st = useSecretsStatus.getState()): boolean {
  return st.auth && !st.authTokenUnknown && !st.authTokenMissing && (st.settings || !connectUsesSettingsSecrets(s));
}

export function useLinkInUse({ settings, auth, ws, appendPush }: LinkInUseOptions): LinkInUse {
  // Keys and tokens come from the credential store a moment after start;
  // nothing connects or signs in with them before. A connect waits only for
  // the ones it carries, so a slow store holds up no sign-in.
  const tokenReady = useSecretsStatus((st) => st.auth);
  // Signed in with a token the store has not given yet: no connect without
  // it; the token found later connects the link.
  const tokenUnknown = useSecretsStatus((st) => st.authTokenUnknown || st.authTokenMissing);
  const settingsSecretsReady = useSecretsStatus((st) => st.settings);
  const secretsReady = tokenReady && !tokenUnknown && (settingsSecretsReady || !connectUsesSettingsSecrets(settings));
  const [linkError, setLinkError] = useState<string | null>(null);
  const [connectRound, setConnectRound] = useState(0);

  // Latest values for callbacks that outlive a render.
  const latest = useRef({ settings, auth, ws });
  latest.current = { settings, auth, ws };

  const agent = useAgentLinks({ settings, auth, setLinkError, appendPush });
  const agentRef = useRef(agent);
  agentRef.current = agent;

  const handleConnect = useCallback(() => {
    const a = agentRef.current;
    if (a.inUse) {
      a.handleConnect();
      return;
    }
    const { settings: s, auth: au, ws: link } = latest.current;
    if (!connectSecretsReady(s)) return;
    setLinkError(null);
    const token = au.isLoggedIn && au.authToken ? au.authToken : undefined;
    if (s.mode === 'openclaw' && !au.isLoggedIn) {
      setLinkError(translate(s.locale, 'agentStatus.openclawSignInFirst'));
      return;
    }
    const byok = s.mode === 'builtin' && s.builtinSubMode === 'byok';
    link.logToNative(
      `handleConnect: mode=${s.mode}, builtinSubMode=${s.builtinSubMode}, subMode=${s.openclawSubMode}, ` +
        `copawSubMode=${s.copawSubMode}, isByok=${byok}, hasToken=${!!token}`,
    );
    const selfCopaw = s.mode === 'copaw' && s.copawSubMode === 'selfhosted';
    // Every finished attempt asks the loop again, even when the state went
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
        // the old token, so drop it; the loop reconnects with the new one.
        const now = latest.current;
        const tokenNow = now.auth.isLoggedIn && now.auth.authToken ? now.auth.authToken : undefined;
        if (tokenNow !== token && link.getState().connected) void link.disconnect();
        setConnectRound((n) => n + 1);
      });
  }, []);

  // The server link's one reconnect mechanism: the hook asks the loop for a
  // connect when it finds the link down and drops the wait when that ends.
  const [serverReconnect] = useState(
    () =>
      new ReconnectLoop({
        delayMs: SERVER_RECONNECT_MS,
        maxRefusals: null,
        restartWaiting: true,
        connect: () => handleConnect(),
      }),
  );

  // Sign-in change (and once at start, when the token has been read): the
  // link reconnects with the new token, the local OpenClaw uses it too.
  useEffect(() => {
    if (!tokenReady) return;
    const { ws: link, settings: s, auth: a } = latest.current;
    if (link.connected) void link.disconnect();
    setLinkError(null);
    const token = auth.authToken;
    if (token && s.deployModelMode === 'default' && (s.localOpenclawInstalled || s.localAgentInstalled)) {
      invoke('update_local_openclaw_config', {
        provider: 'deepseek',
        apiKey: token,
        model: '',
        baseUrl: `${httpBase(s.serverUrl)}/api/llm-proxy/v1`,
        userId: a.userId,
      }).catch((e) => log.error('[App] Failed to update proxy config with new token:', e));
    }
  }, [auth.authToken, tokenReady]);

  // Auto-connect: a connect after the loop's wait once the link is found down,
  // again after every failure; a change of what the connect uses starts the
  // wait again.
  useEffect(() => {
    if (!secretsReady || agent.inUse || ws.connected || ws.connecting) return;
    serverReconnect.schedule();
    return () => serverReconnect.cancel();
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
    serverReconnect,
  ]);

  const send = useCallback(
    (
      conversationId: string,
      text: string,
      history: HistoryMessage[],
      attachments: ChatAttachment[],
      callbacks: ReplyCallbacks,
    ) => {
      const a = agentRef.current;
      if (a.inUse) {
        a.send(text, attachments, {
          onChunk: callbacks.onChunk,
          onDone: (t) => callbacks.onDone(t),
          onError: callbacks.onError,
        });
        return;
      }
      void latest.current.ws.sendMessage(
        conversationId,
        text,
        history,
        callbacks,
        attachments.length > 0 ? { attachments } : {},
      );
    },
    [],
  );

  const stop = useCallback(() => {
    const a = agentRef.current;
    if (a.inUse) a.stop();
    else void latest.current.ws.stopGeneration();
  }, []);

  const replyPendingNow = useCallback(() => latest.current.ws.streaming || agentRef.current.streaming, []);

  return {
    server: ws,
    agent,
    connected: agent.inUse ? agent.connected : ws.connected,
    connecting: agent.inUse ? false : ws.connecting,
    // A runtime that did not start says more than the link that cannot reach it.
    error:
      (agent.inUse ? agent.startNotice : null) ??
      linkError ??
      (agent.inUse ? agent.error : null) ??
      agent.startNotice ??
      agent.bridgeNotice ??
      ws.error,
    replyPending: agent.inUse ? agent.streaming : ws.streaming,
    sessionId: agent.inUse ? null : ws.sessionId,
    activeSkill: agent.inUse ? null : ws.activeSkill,
    send,
    stop,
    replyPendingNow,
  };
}
