// The agent links of the root view: an OpenClaw gateway or a CoPaw runtime
// reached directly from the page (when settings of an earlier version select
// them), the start-up checks and auto-start of local runtimes, and the
// bridges that relay the server's agent requests to them.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { BridgeStatus, ChatAttachment } from '../link/types';
import type { SettingsState } from '../stores/settingsStore';
import { useSettingsStore } from '../stores/settingsStore';
import { secretsHydrated, useSecretsHydrated } from '../secrets/status';
import type { AuthState } from '../stores/authStore';
import { invoke } from '../native/ipc';
import { OpenClawGatewayClient } from '../agents/openclawGateway';
import { CoPawClient } from '../agents/copawClient';
import { autoStartPlan, bridgePlan, chooseLink, copawTarget, openclawTarget } from '../agents/linkChoice';
import { logIgnored } from '../link/logToNative';

export interface AgentReplyCallbacks {
  onChunk: (textSoFar: string) => void;
  onDone: (text: string) => void;
  onError: (error: string) => void;
}

export interface AgentLinksContext {
  settings: SettingsState;
  auth: AuthState;
  /** Sets the root view's own link error (null clears it). */
  setLinkError: (error: string | null) => void;
  /** Appends a pushed assistant message (with a notification when the page is hidden). */
  appendPush: (content: string) => void;
}

export interface AgentLinks {
  /** An agent link replaces the server link. */
  inUse: boolean;
  connected: boolean;
  /** A reply of the agent link is in flight. */
  streaming: boolean;
  /** The OpenClaw client's error, shown in the status bar. */
  error: string | null;
  /** Status of the OpenClaw bridge while a bridge flag is on, else null. */
  bridgeStatus: BridgeStatus | null;
  /** The OpenClaw agent client (for the active-skills view), or null. */
  openclawClient: OpenClawGatewayClient | null;
  handleConnect: () => void;
  send: (text: string, attachments: ChatAttachment[], callbacks: AgentReplyCallbacks) => void;
  /** Aborts the reply in flight; true when there was one. */
  stop: () => boolean;
}

export const OPENCLAW_NOT_CONFIGURED = 'OpenClaw URL not configured. Set it in Settings.';

export function useAgentLinks(ctx: AgentLinksContext): AgentLinks {
  const { settings: s, auth } = ctx;
  // Agent and gateway tokens are read from the credential store first.
  const secretsReady = useSecretsHydrated();
  const choice = chooseLink(s);
  const [ocConnected, setOcConnected] = useState(false);
  const [ocError, setOcError] = useState<string | null>(null);
  const [copawReachable, setCopawReachable] = useState(false);
  const [streaming, setStreaming] = useState(false);
  const [ocBridgeStatus, setOcBridgeStatus] = useState<BridgeStatus | null>(null);
  const [, setCopawBridgeStatus] = useState<BridgeStatus | null>(null);

  const ocClient = useRef<OpenClawGatewayClient | null>(null);
  const copawClient = useRef<CoPawClient | null>(null);
  const reply = useRef<{ abort: AbortController } | null>(null);
  const latest = useRef(ctx);
  latest.current = ctx;

  // --- clients -------------------------------------------------------------
  const getOpenclaw = useCallback((): OpenClawGatewayClient | null => {
    if (ocClient.current) return ocClient.current;
    const { settings, auth: a } = latest.current;
    const { url, token } = openclawTarget(settings);
    if (!url) {
      setOcError(OPENCLAW_NOT_CONFIGURED);
      return null;
    }
    const client = new OpenClawGatewayClient(url, token);
    if (a.userId) client.sessionKey = 'kestrum-' + a.userId;
    client.onConnectionChange = (connected) => {
      setOcConnected(connected);
      // A close that follows a refusal keeps the gateway's reason shown.
      if (!connected) setOcError(client.lastRefusal);
    };
    client.onRefusal = (text) => setOcError(text);
    client.onPush = (text) => latest.current.appendPush(text);
    ocClient.current = client;
    return client;
  }, []);

  const getCopaw = useCallback((): CoPawClient | null => {
    if (copawClient.current) return copawClient.current;
    const url = copawTarget(latest.current.settings);
    if (!url) return null;
    copawClient.current = new CoPawClient(url);
    return copawClient.current;
  }, []);

  const dropOpenclaw = useCallback(() => {
    if (ocClient.current) {
      ocClient.current.disconnect();
      ocClient.current = null;
    }
    setOcConnected(false);
    setOcError(null);
  }, []);
  /** Aborts the agent reply in flight; true when there was one. */
  const abortReply = useCallback(() => {
    const r = reply.current;
    if (!r) return false;
    reply.current = null;
    r.abort.abort();
    setStreaming(false);
    return true;
  }, []);

  // Drop a client whose link is no longer in use.
  useEffect(() => {
    if (!choice.openclaw) dropOpenclaw();
  }, [choice.openclaw, dropOpenclaw]);
  useEffect(() => {
    if (choice.copaw) return;
    copawClient.current = null;
    setCopawReachable(false);
  }, [choice.copaw]);
  // A new sign-in never talks through the previous user's client (its
  // session key and gateway token are that user's).
  const signedInToken = useRef(auth.authToken);
  useEffect(() => {
    if (signedInToken.current === auth.authToken) return;
    signedInToken.current = auth.authToken;
    abortReply();
    dropOpenclaw();
  }, [auth.authToken, abortReply, dropOpenclaw]);
  useEffect(
    () => () => {
      ocClient.current?.disconnect();
      ocClient.current = null;
    },
    [],
  );

  // --- connect -------------------------------------------------------------
  const handleConnect = useCallback(() => {
    if (!secretsHydrated()) return;
    const c = chooseLink(latest.current.settings);
    if (c.openclaw) {
      const client = getOpenclaw();
      if (!client) return;
      setOcError(null);
      client.ensureConnected().catch((e) => setOcError(e instanceof Error ? e.message : String(e)));
      return;
    }
    if (c.copaw) {
      const client = getCopaw();
      if (!client) {
        latest.current.setLinkError('CoPaw URL not configured');
        return;
      }
      void client.checkHealth().then((ok) => {
        setCopawReachable(ok);
        if (!ok) latest.current.setLinkError('CoPaw not reachable');
      });
    }
  }, [getOpenclaw, getCopaw]);

  // Auto-connect 1 s after a link is found in use and down; a new timer only
  // when one of these conditions changes.
  const ocWantsConnect = secretsReady && choice.openclaw && !ocConnected;
  const copawWantsConnect = secretsReady && choice.copaw && !copawReachable;
  useEffect(() => {
    if (!ocWantsConnect) return;
    const t = setTimeout(handleConnect, 1000);
    return () => clearTimeout(t);
  }, [ocWantsConnect, handleConnect]);
  useEffect(() => {
    if (!copawWantsConnect) return;
    const t = setTimeout(handleConnect, 1000);
    return () => clearTimeout(t);
  }, [copawWantsConnect, handleConnect]);

  // --- start-up checks and auto-start (once) --------------------------------
  const started = useRef(false);
  useEffect(() => {
    if (started.current || !secretsReady) return;
    started.current = true;
    const { settings, auth: a } = latest.current;
    const store = () => useSettingsStore.getState();
    if (a.userId) {
      invoke('check_local_openclaw_installed', { userId: a.userId })
        .then((installed) => {
          store().setLocalOpenclawInstalled(!!installed);
          if (installed) store().setLocalAgentInstalled(true);
        })
        .catch(logIgnored('check_local_openclaw_installed'));
    }
    invoke('check_local_copaw_installed', {})
      .then((installed) => {
        store().setLocalCopawInstalled(!!installed);
        if (store().deployTemplateId === 'copaw') store().setLocalAgentInstalled(!!installed);
      })
      .catch(logIgnored('check_local_copaw_installed'));
    for (const step of autoStartPlan(settings, a.userId)) {
      const name = step.runtime === 'openclaw' ? 'OpenClaw' : 'CoPaw';
      invoke(step.command, step.args)
        .then((answer) => {
          console.log(`[App] Auto-started local ${name}:`, answer);
          if (step.runtime === 'copaw') setCopawReachable(true);
          const { auth: now } = latest.current;
          if (step.bridgeFlag && now.isLoggedIn && !store()[step.bridgeFlag]) {
            if (step.bridgeFlag === 'agentBridgeEnabled') store().setAgentBridgeEnabled(true);
            else if (step.bridgeFlag === 'bridgeEnabled') store().setBridgeEnabled(true);
            else store().setCopawBridgeEnabled(true);
          }
        })
        .catch((e) => console.log(`[App] Auto-start local ${name} failed:`, e));
    }
  }, [secretsReady]);

  // --- bridges ---------------------------------------------------------------
  const plan = secretsReady ? bridgePlan(s, auth.isLoggedIn, auth.authToken) : { openclaw: null, copaw: null };
  const ocKey = plan.openclaw ? JSON.stringify(plan.openclaw) : '';
  const copawKey = plan.copaw ? JSON.stringify(plan.copaw) : '';
  // The bridges' code loads when a bridge is first wanted.
  useEffect(() => {
    setOcBridgeStatus(null);
    if (!ocKey) return;
    const p = JSON.parse(ocKey);
    let bridge: import('../agents/openclawBridge').OpenClawBridge | null = null;
    let ended = false;
    void import('../agents/openclawBridge').then(({ OpenClawBridge }) => {
      if (ended) return;
      bridge = new OpenClawBridge(p.serverUrl, p.token, p.gatewayUrl, p.gatewayToken);
      bridge.onStatusChange((st) => setOcBridgeStatus(st));
      bridge.start();
    });
    return () => {
      ended = true;
      bridge?.onStatusChange(() => {});
      bridge?.stop();
      setOcBridgeStatus(null);
    };
  }, [ocKey]);
  useEffect(() => {
    setCopawBridgeStatus(null);
    if (!copawKey) return;
    const p = JSON.parse(copawKey);
    let bridge: import('../agents/copawBridge').CoPawBridge | null = null;
    let ended = false;
    void import('../agents/copawBridge').then(({ CoPawBridge }) => {
      if (ended) return;
      const b = new CoPawBridge(p.serverUrl, p.token, p.baseUrl);
      bridge = b;
      b.onStatusChange((st) => setCopawBridgeStatus(st));
      b.start().catch((e) => {
        const message = e instanceof Error ? e.message : String(e);
        console.log('[CoPaw Bridge] Failed to start:', message);
        setCopawBridgeStatus({ serverConnected: false, copawReachable: false, bridgeId: null, error: message });
      });
    });
    return () => {
      ended = true;
      bridge?.onStatusChange(() => {});
      bridge?.stop();
    };
  }, [copawKey]);

  // --- send and stop ---------------------------------------------------------
  const send = useCallback(
    (text: string, attachments: ChatAttachment[], cb: AgentReplyCallbacks) => {
      const c = chooseLink(latest.current.settings);
      const current = { abort: new AbortController() };
      let acc = '';
      const live = () => reply.current === current;
      const finish = () => {
        if (!live()) return false;
        reply.current = null;
        setStreaming(false);
        return true;
      };
      const callbacks = {
        onChunk: (delta: string) => {
          if (!live()) return;
          acc += delta;
          cb.onChunk(acc);
        },
        onDone: (full: string) => {
          if (finish()) cb.onDone(full);
        },
        onError: (err: string) => {
          if (finish()) cb.onError(err);
        },
      };
      if (c.openclaw) {
        const client = getOpenclaw();
        if (!client) {
          cb.onError('OpenClaw not configured.');
          return;
        }
        reply.current = current;
        setStreaming(true);
        void client.sendChat(text, callbacks, {
          signal: current.abort.signal,
          attachments: attachments.map((a) => ({ name: a.name, size: a.size, mimeType: a.mimeType, url: a.url })),
        });
        return;
      }
      const client = getCopaw();
      if (!client) {
        cb.onError('CoPaw not configured.');
        return;
      }
      reply.current = current;
      setStreaming(true);
      const userId = latest.current.auth.userId;
      void client.sendChat(text, 'kestrum-copaw-' + (userId || 'local'), callbacks, { signal: current.abort.signal });
    },
    [getOpenclaw, getCopaw],
  );

  const stop = abortReply;

  const bridgeOn = s.agentBridgeEnabled || s.bridgeEnabled;
  return {
    inUse: choice.inUse,
    connected: choice.openclaw ? ocConnected : choice.copaw ? copawReachable : false,
    streaming,
    error: choice.openclaw ? ocError : null,
    bridgeStatus: bridgeOn ? ocBridgeStatus : null,
    openclawClient: choice.openclaw ? ocClient.current : null,
    handleConnect,
    send,
    stop,
  };
}
