// The agent links of the root view: an OpenClaw gateway or a CoPaw runtime
// reached directly from the page (when settings of an earlier version select
// them), the start-up checks and auto-start of local runtimes, and the
// bridges that relay the server's agent requests to them. The gateway client
// (`useGatewayClient`), the start-up (`useRuntimeStart`) and the bridges
// (`useAgentBridges`) are hooks of their own; this one chooses the link,
// connects it, and sends and stops replies over it.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { BridgeStatus, ChatAttachment } from '../link/types';
import { useSettingsStore, type SettingsState } from '../stores/settingsStore';
import { secretsHydrated, useSecretsHydrated } from '../secrets/status';
import type { AuthState } from '../stores/authStore';
import { NOT_PAIRED_TEXT, type OpenClawGatewayClient } from './openclawGateway';
import { CoPawClient } from './copawClient';
import { chooseLink, copawTarget } from './linkChoice';
import { errorMessage } from './errorMessage';
import { translate } from '../i18n';
import { reasonOf, type Reason } from './agentReason';
import { useLocalPairing } from './useLocalPairing';
import { useGatewayClient } from './useGatewayClient';
import { useRuntimeStart } from './useRuntimeStart';
import { useAgentBridges } from './useAgentBridges';

export { OPENCLAW_NOT_CONFIGURED } from './useGatewayClient';
export { controlUiAddress } from './agentReason';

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

export function useAgentLinks(ctx: AgentLinksContext): AgentLinks {
  const { settings: s, auth } = ctx;
  // Agent and gateway tokens are read from the credential store first.
  const secretsReady = useSecretsHydrated();
  const choice = chooseLink(s);
  const [startReason, setStartReason] = useState<Reason | null>(null);
  const [copawReachable, setCopawReachable] = useState(false);
  const [streaming, setStreaming] = useState(false);

  const copawClient = useRef<CoPawClient | null>(null);
  const reply = useRef<{ abort: AbortController } | null>(null);
  const latest = useRef(ctx);
  latest.current = ctx;

  const pairing = useLocalPairing(latest);
  const clearStartReason = useCallback(() => setStartReason(null), []);
  const gateway = useGatewayClient({ latest, pairing, onConnected: clearStartReason });
  const { get: getOpenclaw, drop: dropOpenclaw, current: ocClient, setReason: setOcReason, setRetryStopped: setOcRetryStopped } = gateway;
  const ocConnected = gateway.connected;

  // --- clients -------------------------------------------------------------
  const getCopaw = useCallback((): CoPawClient | null => {
    if (copawClient.current) return copawClient.current;
    const url = copawTarget(latest.current.settings);
    if (!url) return null;
    copawClient.current = new CoPawClient(url);
    return copawClient.current;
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
      gateway.current.current?.disconnect();
      gateway.current.current = null;
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the link held when the page goes away is dropped.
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
        // The answer of a client dropped meanwhile (its link no longer in
        // use) says nothing of the link now in use.
        if (copawClient.current !== client) return;
        setCopawReachable(ok);
        if (!ok) latest.current.setLinkError(translate(useSettingsStore.getState().locale, 'agentStatus.copawNotReachable'));
      });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the gateway's setters never change.
  }, [getOpenclaw, getCopaw]);

  // Auto-connect 1 s after a link is found in use and down; a new timer only
  // when one of these conditions changes. An OpenClaw client, once made,
  // reconnects by its own loop (which stops after repeated refusals and
  // leaves the next try to the user's Retry): the page makes and first
  // connects a client; later it only asks the client's loop for a connect
  // within the second, never retries by itself.
  const ocWantsConnect = secretsReady && choice.openclaw && !ocConnected;
  const copawWantsConnect = secretsReady && choice.copaw && !copawReachable;
  useEffect(() => {
    if (!ocWantsConnect) return;
    const client = ocClient.current;
    if (client) {
      client.connectSoon(1000);
      return;
    }
    const t = setTimeout(() => {
      if (!ocClient.current) handleConnect();
    }, 1000);
    return () => clearTimeout(t);
  }, [ocWantsConnect, ocClient, handleConnect]);
  useEffect(() => {
    if (!copawWantsConnect) return;
    const t = setTimeout(handleConnect, 1000);
    return () => clearTimeout(t);
  }, [copawWantsConnect, handleConnect]);

  // --- start-up checks and auto-start (once) --------------------------------
  const onCopawStarted = useCallback(() => setCopawReachable(true), []);
  useRuntimeStart({ secretsReady, latest, setStartReason, onCopawStarted });

  // --- bridges ---------------------------------------------------------------
  const bridges = useAgentBridges(s, auth, secretsReady, pairing);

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

  const words = (r: Reason | null): string | null =>
    r === null ? null : 'text' in r ? r.text : translate(s.locale, r.key, r.params);
  // A runtime that answers now ends the complaint about its start.
  const startNotice = choice.copaw && copawReachable ? null : startReason;
  return {
    inUse: choice.inUse,
    connected: choice.openclaw ? ocConnected : choice.copaw ? copawReachable : false,
    streaming,
    error: choice.openclaw ? words(gateway.reason) : null,
    startNotice: words(startNotice),
    bridgeNotice: words(bridges.reason),
    canRetry: choice.openclaw && gateway.retryStopped && !ocConnected,
    bridgeStatus: bridges.status,
    openclawClient: choice.openclaw ? gateway.current.current : null,
    handleConnect,
    send,
    stop,
  };
}
