// Whether the stores have read their keys and tokens back from the
// credential store. Until both have, nothing may connect, sign a request or
// start a bridge: an empty token may only be still loading.
import { create } from 'zustand';

interface SecretsStatus {
  auth: boolean;
  settings: boolean;
  /** Signed in, but the credential store has not given the sign-in token
   *  yet (locked, refusing): the link must not connect without it. */
  authTokenUnknown: boolean;
  /** Signed in, but the credential store holds no sign-in token for the
   *  user: the sign-in screen shows and nothing connects as that user. */
  authTokenMissing: boolean;
}

export const useSecretsStatus = create<SecretsStatus>()(() => ({
  auth: false,
  settings: false,
  authTokenUnknown: false,
  authTokenMissing: false,
}));

export const secretsHydrated = (s: SecretsStatus = useSecretsStatus.getState()) => s.auth && s.settings;

/** The hook form: re-renders when hydration ends (or starts again at a switch of user). */
export function useSecretsHydrated(): boolean {
  return useSecretsStatus(secretsHydrated);
}

/** Resolves once both stores are hydrated. */
export function whenSecretsHydrated(): Promise<void> {
  if (secretsHydrated()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useSecretsStatus.subscribe((s) => {
      if (!secretsHydrated(s)) return;
      stop();
      resolve();
    });
  });
}

export function setAuthTokenUnknown(unknown: boolean): void {
  if (useSecretsStatus.getState().authTokenUnknown !== unknown) useSecretsStatus.setState({ authTokenUnknown: unknown });
}

export function setAuthTokenMissing(missing: boolean): void {
  if (useSecretsStatus.getState().authTokenMissing !== missing) useSecretsStatus.setState({ authTokenMissing: missing });
}

export function setSecretsHydrated(part: 'auth' | 'settings', done: boolean): void {
  if (useSecretsStatus.getState()[part] !== done) useSecretsStatus.setState({ [part]: done });
}
