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
import { NOT_PAIRED_TEXT, OpenClawGatewayClient } from '../agents/openclawGateway';
import { CoPawClient } from '../agents/copawClient';
import {
  autoStartPlan,
  bridgePlan,
  chooseLink,
  copawTarget,
  localGatewayPort,
  openclawTarget,
} from '../agents/linkChoice';
import { BRIDGE_NOT_PAIRED_TEXT, ReasonError, type StatusReason } from '../agents/localGateway';
import { errorMessage } from '../agents/socket';
import { logIgnored } from '../link/logToNative';
import { translate } from '../i18n';
import { log } from '../link/logger';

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
  /** Why a local runtime did not start (or started without answering), in
   *  the page's language; null while nothing is wrong. */
  startNotice: string | null;
  /** Why a bridge does not work, in the page's language; else null. */
  bridgeNotice: string | null;
  /** The OpenClaw link stopped retrying by itself: the status bar offers a Retry. */
  canRetry: boolean;
  /** Status of the OpenClaw bridge while a bridge flag is on (else of the
   *  CoPaw bridge while its flag is on), else null. */
  bridgeStatus: BridgeStatus | null;
  /** The OpenClaw agent client (for the active-skills view), or null. */
  openclawClient: OpenClawGatewayClient | null;
  handleConnect: () => void;
  send: (text: string, attachments: ChatAttachment[], callbacks: AgentReplyCallbacks) => void;
  /** Aborts the reply in flight; true when there was one. */
  stop: () => boolean;
}

export const OPENCLAW_NOT_CONFIGURED = 'OpenClaw URL not configured. Set it in Settings.';

/** What the status bar says: words of the dictionaries, or a text as it came. */
type Reason = StatusReason | { text: string };

function reasonOf(e: unknown): Reason {
  if (e instanceof ReasonError) return e.reason;
  return { text: errorMessage(e, 'Gateway connect failed') };
}

/** The first line of a failure (a start failure carries the gateway's log below). */
function firstLine(text: string): string {
  const line = text.split('\n')[0].trim();
  return line || text;
}

/** The Control UI of a gateway: its address over HTTP, with a trailing slash. */
export function controlUiAddress(wsUrl: string): string {
  const http = wsUrl.replace(/^ws:\/\//i, 'http://').replace(/^wss:\/\//i, 'https://');
  return http.replace(/\/+$/, '') + '/';
}

/** How many times one client asks the app to approve its device. */
const MAX_LOCAL_PAIRINGS = 2;

export function useAgentLinks(ctx: AgentLinksContext): AgentLinks {
  const { settings: s, auth } = ctx;
  // Agent and gateway tokens are read from the credential store first.
  const secretsReady = useSecretsHydrated();
  const choice = chooseLink(s);
  const [ocConnected, setOcConnected] = useState(false);
  const [ocReason, setOcReason] = useState<Reason | null>(null);
  const [ocRetryStopped, setOcRetryStopped] = useState(false);
  const [startReason, setStartReason] = useState<Reason | null>(null);
  const [copawReachable, setCopawReachable] = useState(false);
  const [streaming, setStreaming] = useState(false);
  const [ocBridgeStatus, setOcBridgeStatus] = useState<BridgeStatus | null>(null);
  const [bridgePairing, setBridgePairing] = useState<Reason | null>(null);
  const [copawBridgeStatus, setCopawBridgeStatus] = useState<BridgeStatus | null>(null);
  const setOcError = useCallback((text: string | null) => setOcReason(text === null ? null : { text }), []);

  const ocClient = useRef<OpenClawGatewayClient | null>(null);
  const copawClient = useRef<CoPawClient | null>(null);
  const reply = useRef<{ abort: AbortController } | null>(null);
  const latest = useRef(ctx);
  latest.current = ctx;

  // --- pairing ---------------------------------------------------------------
  /** Asks the app to approve this page's device on its own gateway on `port`. */
  const approveOnLocalGateway = useCallback(async (port: number, device: { id: string; publicKey: string } | null) => {
    if (!device) throw new Error('This page has no device identity');
    const userId = latest.current.auth.userId;
    await invoke('approve_local_openclaw_device', {
      deviceId: device.id,
      publicKey: device.publicKey,
      port,
      ...(userId ? { userId } : {}),
    });
    log.info('[App] Local OpenClaw approved this device:', device.id.slice(0, 8));
  }, []);

  /** What the user does for a gateway the app did not start (or could not pair with). */
  const manualPairing = useCallback(async (url: string, device: { id: string } | null): Promise<Reason> => {
    return {
      key: 'agentStatus.pairManual',
      params: { url: controlUiAddress(url), id: device ? device.id.slice(0, 8) : '?' },
    };
  }, []);

  const pairings = useRef(new WeakMap<OpenClawGatewayClient, number>());
  const pairClient = useCallback(
    async (client: OpenClawGatewayClient, localPort: number | undefined) => {
      const live = () => ocClient.current === client;
      const device = await client.device().catch(() => null);
      const tries = pairings.current.get(client) ?? 0;
      if (localPort === undefined || tries >= MAX_LOCAL_PAIRINGS) {
        const reason = await manualPairing(client.url, device);
        if (live()) setOcReason(reason);
        return;
      }
      pairings.current.set(client, tries + 1);
      setOcReason({ key: 'agentStatus.pairing' });
      try {
        await approveOnLocalGateway(localPort, device);
      } catch (e) {
        log.info('[App] Local OpenClaw pairing failed:', errorMessage(e, ''));
        const reason = await manualPairing(client.url, device);
        if (live()) setOcReason(reason);
        return;
      }
      if (!live()) return;
      client.retry().catch((e) => {
        if (live() && errorMessage(e, '') !== NOT_PAIRED_TEXT) setOcReason(reasonOf(e));
      });
    },
    [approveOnLocalGateway, manualPairing],
  );

  // --- clients -------------------------------------------------------------
  const getOpenclaw = useCallback((): OpenClawGatewayClient | null => {
    if (ocClient.current) return ocClient.current;
    const { settings, auth: a } = latest.current;
    const { url, token, localPort } = openclawTarget(settings);
    if (!url) {
      setOcError(OPENCLAW_NOT_CONFIGURED);
      return null;
    }
    const client = new OpenClawGatewayClient(url, token, localPort !== undefined ? { localPort } : {});
    if (a.userId) client.sessionKey = 'kestrum-' + a.userId;
    client.onConnectionChange = (connected) => {
      setOcConnected(connected);
      if (connected) {
        // A connect that works ends every earlier complaint.
        setOcReason(null);
        setStartReason(null);
        setOcRetryStopped(false);
        return;
      }
      // A close that follows a refusal keeps the gateway's reason shown
      // (a pairing keeps its own words).
      if (client.lastRefusal === null) setOcReason(null);
      else if (client.lastRefusal !== NOT_PAIRED_TEXT) setOcError(client.lastRefusal);
    };
    client.onRefusal = (text) => {
      if (text !== NOT_PAIRED_TEXT) setOcError(text);
    };
    client.onPairingError = () => void pairClient(client, localPort);
    client.onReconnectFailure = (e) => {
      if (errorMessage(e, '') !== NOT_PAIRED_TEXT) setOcReason(reasonOf(e));
    };
    client.onAutoRetryStopped = (stopped) => setOcRetryStopped(stopped);
    client.onPush = (text) => latest.current.appendPush(text);
    ocClient.current = client;
    return client;
  }, [pairClient, setOcError]);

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
    setOcReason(null);
    setOcRetryStopped(false);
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
      setOcReason(null);
      setOcRetryStopped(false);
      // A pairing refusal is answered by the pairing itself.
      client.retry().catch((e) => {
        if (errorMessage(e, '') !== NOT_PAIRED_TEXT) setOcReason(reasonOf(e));
      });
      return;
    }
    if (c.copaw) {
      const client = getCopaw();
      if (!client) {
        latest.current.setLinkError(translate(useSettingsStore.getState().locale, 'agentStatus.copawUrlNotConfigured'));
        return;
      }
      void client.checkHealth().then((ok) => {
        setCopawReachable(ok);
        if (!ok) latest.current.setLinkError(translate(useSettingsStore.getState().locale, 'agentStatus.copawNotReachable'));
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
          log.info(`[App] Auto-started local ${name}:`, answer);
          // Started but not answering its health check is not ready.
          if (answer === 'started_no_health') {
            setStartReason({ key: 'agentStatus.startedNoHealth', params: { name } });
            return;
          }
          setStartReason(null);
          if (step.runtime === 'copaw') setCopawReachable(true);
          const { auth: now } = latest.current;
          if (step.bridgeFlag && now.isLoggedIn && !store()[step.bridgeFlag]) {
            if (step.bridgeFlag === 'agentBridgeEnabled') store().setAgentBridgeEnabled(true);
            else if (step.bridgeFlag === 'bridgeEnabled') store().setBridgeEnabled(true);
            else store().setCopawBridgeEnabled(true);
          }
        })
        .catch((e) => {
          log.info(`[App] Auto-start local ${name} failed:`, e);
          setStartReason({ key: 'agentStatus.startFailed', params: { name, detail: firstLine(errorMessage(e, String(e))) } });
        });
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
      const b = new OpenClawBridge(p.serverUrl, p.token, p.gatewayUrl, p.gatewayToken, { localPort: p.gatewayPort });
      bridge = b;
      let paired = 0;
      b.onStatusChange((st) => {
        setOcBridgeStatus(st);
        if (st.gatewayConnected) setBridgePairing(null);
        // The bridge's gateway is the app's own: the app approves the device.
        if (st.error !== BRIDGE_NOT_PAIRED_TEXT || ended) return;
        if (paired >= MAX_LOCAL_PAIRINGS) return;
        paired += 1;
        setBridgePairing({ key: 'agentStatus.pairing' });
        void b
          .device()
          .then(async (device) => {
            try {
              await approveOnLocalGateway(p.gatewayPort, device);
              if (!ended) b.retryGateway();
            } catch (e) {
              log.info('[Bridge] Local OpenClaw pairing failed:', errorMessage(e, ''));
              if (!ended) setBridgePairing(await manualPairing(p.gatewayUrl, device));
            }
          })
          .catch((e) => log.info('[Bridge] Device identity unavailable:', errorMessage(e, '')));
      });
      b.start();
    });
    return () => {
      ended = true;
      bridge?.onStatusChange(() => {});
      bridge?.stop();
      setOcBridgeStatus(null);
      setBridgePairing(null);
    };
  }, [ocKey, approveOnLocalGateway, manualPairing]);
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
        log.info('[CoPaw Bridge] Failed to start:', message);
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
  const copawBridgeOn = s.agentBridgeEnabled || s.copawBridgeEnabled;
  const words = (r: Reason | null): string | null =>
    r === null ? null : 'text' in r ? r.text : translate(s.locale, r.key, r.params);
  // A bridge's failure, while its flag is on; the bridge's own connection
  // state is shown beside it.
  let bridgeReason: Reason | null = null;
  if (bridgeOn && ocBridgeStatus) {
    if (bridgePairing) bridgeReason = bridgePairing;
    else if (ocBridgeStatus.error)
      bridgeReason = { key: 'agentStatus.bridgeFailed', params: { name: 'OpenClaw', detail: ocBridgeStatus.error } };
  }
  if (!bridgeReason && copawBridgeOn && copawBridgeStatus?.error)
    bridgeReason = { key: 'agentStatus.bridgeFailed', params: { name: 'CoPaw', detail: copawBridgeStatus.error } };
  // A runtime that answers now ends the complaint about its start.
  const startNotice = choice.copaw && copawReachable ? null : startReason;
  return {
    inUse: choice.inUse,
    connected: choice.openclaw ? ocConnected : choice.copaw ? copawReachable : false,
    streaming,
    error: choice.openclaw ? words(ocReason) : null,
    startNotice: words(startNotice),
    bridgeNotice: words(bridgeReason),
    canRetry: choice.openclaw && ocRetryStopped && !ocConnected,
    bridgeStatus: (bridgeOn ? ocBridgeStatus : null) ?? (copawBridgeOn ? copawBridgeStatus : null),
    openclawClient: choice.openclaw ? ocClient.current : null,
    handleConnect,
    send,
    stop,
  };
}
