// Pairing this page's device with an OpenClaw gateway: the app approves it on
// its own gateway; for any other gateway (or when that fails) the status bar
// says what the user does.
import { useCallback, type MutableRefObject } from 'react';
import { invoke } from '../native/ipc';
import type { AuthState } from '../stores/authStore';
import { controlUiAddress, type Reason } from './agentReason';
import { log } from '../link/logger';

export type Device = { id: string; publicKey: string };

export interface LocalPairing {
  /** Asks the app to approve this page's device on its own gateway on `port`. */
  approveOnLocalGateway: (port: number, device: Device | null) => Promise<void>;
  /** What the user does for a gateway the app did not start (or could not pair with). */
  manualPairing: (url: string, device: { id: string } | null) => Promise<Reason>;
}

/** `auth` is read when a pairing runs (the user signed in now). */
export function useLocalPairing(auth: MutableRefObject<{ auth: AuthState }>): LocalPairing {
  const approveOnLocalGateway = useCallback(async (port: number, device: Device | null) => {
    if (!device) throw new Error('This page has no device identity');
    const userId = auth.current.auth.userId;
    await invoke('approve_local_openclaw_device', {
      deviceId: device.id,
      publicKey: device.publicKey,
      port,
      ...(userId ? { userId } : {}),
    });
    log.info('[App] Local OpenClaw approved this device:', device.id.slice(0, 8));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `auth` is a ref, read when a pairing runs.
  }, []);

  const manualPairing = useCallback(async (url: string, device: { id: string } | null): Promise<Reason> => {
    return {
      key: 'agentStatus.pairManual',
      params: { url: controlUiAddress(url), id: device ? device.id.slice(0, 8) : '?' },
    };
  }, []);

  return { approveOnLocalGateway, manualPairing };
}
