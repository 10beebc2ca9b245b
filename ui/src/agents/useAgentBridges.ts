// The bridges that relay the server's agent requests to an OpenClaw gateway
// or a CoPaw runtime, run while the settings want them (their code loads when
// a bridge is first wanted), with their status and what goes wrong.
import { useEffect, useState } from 'react';
import type { BridgeStatus } from '../link/types';
import type { AuthState } from '../stores/authStore';
import type { SettingsState } from '../stores/settingsStore';
import { bridgePlan } from './linkChoice';
import { BRIDGE_NOT_PAIRED_TEXT } from './localGateway';
import { errorMessage } from './errorMessage';
import { MAX_LOCAL_PAIRINGS, type Reason } from './agentReason';
import type { LocalPairing } from './useLocalPairing';
import { log } from '../link/logger';

export interface AgentBridges {
  /** Why a bridge does not work while its flag is on; else null. */
  reason: Reason | null;
  /** Status of the OpenClaw bridge while a bridge flag is on (else of the
   *  CoPaw bridge while its flag is on), else null. */
  status: BridgeStatus | null;
}

/** The OpenClaw bridge: its status, and the pairing its gateway asks for. */
function useOpenClawBridge(key: string, pairing: LocalPairing) {
  const [status, setStatus] = useState<BridgeStatus | null>(null);
  const [pairingReason, setPairingReason] = useState<Reason | null>(null);
  const { approveOnLocalGateway, manualPairing } = pairing;
  useEffect(() => {
    setStatus(null);
    if (!key) return;
    const p = JSON.parse(key);
    let bridge: import('./openclawBridge').OpenClawBridge | null = null;
    let ended = false;
    void import('./openclawBridge').then(({ OpenClawBridge }) => {
      if (ended) return;
      const b = new OpenClawBridge(p.serverUrl, p.token, p.gatewayUrl, p.gatewayToken, { localPort: p.gatewayPort });
      bridge = b;
      let paired = 0;
      b.onStatusChange((st) => {
        setStatus(st);
        if (st.gatewayConnected) setPairingReason(null);
        // The bridge's gateway is the app's own: the app approves the device.
        if (st.error !== BRIDGE_NOT_PAIRED_TEXT || ended) return;
        if (paired >= MAX_LOCAL_PAIRINGS) return;
        paired += 1;
        setPairingReason({ key: 'agentStatus.pairing' });
        void b
          .device()
          .then(async (device) => {
            try {
              await approveOnLocalGateway(p.gatewayPort, device);
              if (!ended) b.retryGateway();
            } catch (e) {
              log.info('[Bridge] Local OpenClaw pairing failed:', errorMessage(e, ''));
              if (!ended) setPairingReason(await manualPairing(p.gatewayUrl, device));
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
      setStatus(null);
      setPairingReason(null);
    };
  }, [key, approveOnLocalGateway, manualPairing]);
  return { status, pairingReason };
}

/** The CoPaw bridge and its status. */
function useCoPawBridge(key: string) {
  const [status, setStatus] = useState<BridgeStatus | null>(null);
  useEffect(() => {
    setStatus(null);
    if (!key) return;
    const p = JSON.parse(key);
    let bridge: import('./copawBridge').CoPawBridge | null = null;
    let ended = false;
    void import('./copawBridge').then(({ CoPawBridge }) => {
      if (ended) return;
      const b = new CoPawBridge(p.serverUrl, p.token, p.baseUrl);
      bridge = b;
      b.onStatusChange((st) => setStatus(st));
      b.start().catch((e) => {
        const message = e instanceof Error ? e.message : String(e);
        log.info('[CoPaw Bridge] Failed to start:', message);
        setStatus({ serverConnected: false, copawReachable: false, bridgeId: null, error: message });
      });
    });
    return () => {
      ended = true;
      bridge?.onStatusChange(() => {});
      bridge?.stop();
    };
  }, [key]);
  return status;
}

export function useAgentBridges(
  s: SettingsState,
  auth: AuthState,
  secretsReady: boolean,
  pairing: LocalPairing,
): AgentBridges {
  const plan = secretsReady ? bridgePlan(s, auth.isLoggedIn, auth.authToken) : { openclaw: null, copaw: null };
  const openclaw = useOpenClawBridge(plan.openclaw ? JSON.stringify(plan.openclaw) : '', pairing);
  const copawStatus = useCoPawBridge(plan.copaw ? JSON.stringify(plan.copaw) : '');

  const bridgeOn = s.agentBridgeEnabled || s.bridgeEnabled;
  const copawBridgeOn = s.agentBridgeEnabled || s.copawBridgeEnabled;
  // A bridge's failure, while its flag is on; the bridge's own connection
  // state is shown beside it.
  let reason: Reason | null = null;
  if (bridgeOn && openclaw.status) {
    if (openclaw.pairingReason) reason = openclaw.pairingReason;
    else if (openclaw.status.error)
      reason = { key: 'agentStatus.bridgeFailed', params: { name: 'OpenClaw', detail: openclaw.status.error } };
  }
  if (!reason && copawBridgeOn && copawStatus?.error)
    reason = { key: 'agentStatus.bridgeFailed', params: { name: 'CoPaw', detail: copawStatus.error } };
  return {
    reason,
    status: (bridgeOn ? openclaw.status : null) ?? (copawBridgeOn ? copawStatus : null),
  };
}
