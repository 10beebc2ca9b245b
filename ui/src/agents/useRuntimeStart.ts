// The start-up checks and auto-start of local runtimes, once per page, after
// the credential store has been read: which runtimes are installed, the
// runtimes the settings start at launch, and the bridge flag a start turns on.
import { useEffect, useRef, type MutableRefObject } from 'react';
import { invoke } from '../native/ipc';
import type { AuthState } from '../stores/authStore';
import type { SettingsState } from '../stores/settingsStore';
import { useSettingsStore } from '../stores/settingsStore';
import { autoStartPlan } from './linkChoice';
import { errorMessage } from './errorMessage';
import { firstLine, type Reason } from './agentReason';
import { log, logIgnored } from '../link/logger';

export interface RuntimeStartContext {
  secretsReady: boolean;
  latest: MutableRefObject<{ settings: SettingsState; auth: AuthState }>;
  /** Why a runtime did not start (or started without answering); null once one started. */
  setStartReason: (reason: Reason | null) => void;
  /** A CoPaw runtime started and answers. */
  onCopawStarted: () => void;
}

export function useRuntimeStart({ secretsReady, latest, setStartReason, onCopawStarted }: RuntimeStartContext): void {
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
          if (step.runtime === 'copaw') onCopawStarted();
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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- starts once the secrets are read, not again when a callback changes.
  }, [secretsReady]);
}
