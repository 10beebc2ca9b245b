// The OpenClaw gateway client of an agent link reached directly from the
// page: made on first use from the settings, its connection state, the
// gateway's refusals, the pairing of this page's device, and dropping it.
import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import type { AuthState } from '../stores/authStore';
import type { SettingsState } from '../stores/settingsStore';
import { NOT_PAIRED_TEXT, OpenClawGatewayClient } from './openclawGateway';
import { openclawTarget } from './linkChoice';
import { errorMessage } from './errorMessage';
import { MAX_LOCAL_PAIRINGS, reasonOf, type Reason } from './agentReason';
import type { LocalPairing } from './useLocalPairing';
import { log } from '../link/logger';

export const OPENCLAW_NOT_CONFIGURED = 'OpenClaw URL not configured. Set it in Settings.';

export interface GatewayClient {
  connected: boolean;
  /** The client's failure or pairing state, for the status bar. */
  reason: Reason | null;
  setReason: (reason: Reason | null) => void;
  /** The client stopped retrying by itself. */
  retryStopped: boolean;
  setRetryStopped: (stopped: boolean) => void;
  /** The client in use, or null. */
  current: MutableRefObject<OpenClawGatewayClient | null>;
  /** The client in use, made from the settings when there is none (null: no address set). */
  get: () => OpenClawGatewayClient | null;
  /** Disconnects and forgets the client and its state. */
  drop: () => void;
}

export interface GatewayClientContext {
  latest: MutableRefObject<{ settings: SettingsState; auth: AuthState; appendPush: (content: string) => void }>;
  pairing: LocalPairing;
  /** Called when the client connects (a connect that works ends every earlier complaint). */
  onConnected: () => void;
}

export function useGatewayClient({ latest, pairing, onConnected }: GatewayClientContext): GatewayClient {
  const [connected, setConnected] = useState(false);
  const [reason, setReason] = useState<Reason | null>(null);
  const [retryStopped, setRetryStopped] = useState(false);
  const setError = useCallback((text: string | null) => setReason(text === null ? null : { text }), []);
  const current = useRef<OpenClawGatewayClient | null>(null);
  const { approveOnLocalGateway, manualPairing } = pairing;

  const pairings = useRef(new WeakMap<OpenClawGatewayClient, number>());
  const pairClient = useCallback(
    async (client: OpenClawGatewayClient, localPort: number | undefined) => {
      const live = () => current.current === client;
      const device = await client.device().catch(() => null);
      const tries = pairings.current.get(client) ?? 0;
      if (localPort === undefined || tries >= MAX_LOCAL_PAIRINGS) {
        const r = await manualPairing(client.url, device);
        if (live()) setReason(r);
        return;
      }
      pairings.current.set(client, tries + 1);
      setReason({ key: 'agentStatus.pairing' });
      try {
        await approveOnLocalGateway(localPort, device);
      } catch (e) {
        log.info('[App] Local OpenClaw pairing failed:', errorMessage(e, ''));
        const r = await manualPairing(client.url, device);
        if (live()) setReason(r);
        return;
      }
      if (!live()) return;
      client.retry().catch((e) => {
        if (live() && errorMessage(e, '') !== NOT_PAIRED_TEXT) setReason(reasonOf(e));
      });
    },
    [approveOnLocalGateway, manualPairing],
  );

  const get = useCallback((): OpenClawGatewayClient | null => {
    if (current.current) return current.current;
    const { settings, auth: a } = latest.current;
    const { url, token, localPort } = openclawTarget(settings);
    if (!url) {
      setError(OPENCLAW_NOT_CONFIGURED);
      return null;
    }
    const client = new OpenClawGatewayClient(url, token, localPort !== undefined ? { localPort } : {});
    if (a.userId) client.sessionKey = 'kestrum-' + a.userId;
    client.onConnectionChange = (up) => {
      setConnected(up);
      if (up) {
        setReason(null);
        onConnected();
        setRetryStopped(false);
        return;
      }
      // A close that follows a refusal keeps the gateway's reason shown
      // (a pairing keeps its own words).
      if (client.lastRefusal === null) setReason(null);
      else if (client.lastRefusal !== NOT_PAIRED_TEXT) setError(client.lastRefusal);
    };
    client.onRefusal = (text) => {
      if (text !== NOT_PAIRED_TEXT) setError(text);
    };
    client.onPairingError = () => void pairClient(client, localPort);
    client.onReconnectFailure = (e) => {
      if (errorMessage(e, '') !== NOT_PAIRED_TEXT) setReason(reasonOf(e));
    };
    client.onAutoRetryStopped = (stopped) => setRetryStopped(stopped);
    client.onPush = (text) => latest.current.appendPush(text);
    current.current = client;
    return client;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `latest` is a ref.
  }, [pairClient, setError, onConnected]);

  const drop = useCallback(() => {
    if (current.current) {
      current.current.disconnect();
      current.current = null;
    }
    setConnected(false);
    setReason(null);
    setRetryStopped(false);
  }, []);

  return { connected, reason, setReason, retryStopped, setRetryStopped, current, get, drop };
}
