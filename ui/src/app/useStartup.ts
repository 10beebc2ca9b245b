// Start-up work of the root view, once: the server that answers fastest
// replaces the stored one, conversations of earlier versions are merged (before
// the chat loads its conversation), and notifications are asked for.
import { useEffect } from 'react';
import { selectServer } from '../auth/selectServer';
import * as Conv from '../storage/conversationStorage';
import { useSettingsStore } from '../stores/settingsStore';
import { log, logIgnored } from '../link/logger';

export function useStartup(): void {
  useEffect(() => {
    selectServer()
      .then((url) => {
        const s = useSettingsStore.getState();
        if (url && url !== s.serverUrl) {
          s.setServerUrl(url);
          log.info('[App] server auto-selected:', url);
        }
      })
      .catch(logIgnored('Choosing the server'));
    Conv.migrateToSingleConversation();
    try {
      if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
        void Promise.resolve(Notification.requestPermission()).catch(logIgnored('Asking for notifications'));
      }
    } catch {
      /* ignored */
    }
  }, []);
}
