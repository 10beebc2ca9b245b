// The changelog is refreshed at start and at every focus of the window while
// someone is signed in with a token (the store itself limits how often it asks).
import { useEffect, useRef } from 'react';
import { APP_VERSION } from '../config';
import { useSecretsHydrated } from '../secrets/status';
import { useChangelogStore } from '../stores/changelogStore';
import { log } from '../link/logger';

export interface ChangelogSession {
  serverUrl: string;
  authToken: string;
  isLoggedIn: boolean;
}

export function useChangelogRefresh({ serverUrl, authToken, isLoggedIn }: ChangelogSession): void {
  const secretsReady = useSecretsHydrated();
  const latest = useRef({ serverUrl, authToken });
  latest.current = { serverUrl, authToken };

  useEffect(() => {
    if (!secretsReady || !isLoggedIn || !authToken) return;
    const refresh = () => {
      const now = latest.current;
      useChangelogStore
        .getState()
        .refresh({ serverUrl: now.serverUrl, token: now.authToken, currentVersion: APP_VERSION })
        .catch((e) => log.error('[Changelog] startup refresh failed:', e));
    };
    refresh();
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [isLoggedIn, authToken, secretsReady]);
}
