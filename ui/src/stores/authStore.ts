// The sign-in store, persisted as {state, version 0} under "kestrum-auth".
// The token itself lives in the credential store (user:<id>/authToken); the
// local-storage copy keeps `authToken` empty. Until it has been read back
// (secrets/status) nothing may use the token.
import { create } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';
import { AUTH_KEY } from './keys';
import { useSettingsStore } from './settingsStore';
import { storageGet, storageRemove, storageSet } from '../util/safeStorage';
import { blankStoredFields, changedFields, SecretFields } from '../secrets/secretFields';
import { setAuthTokenMissing, setAuthTokenUnknown, setSecretsHydrated, useSecretsStatus } from '../secrets/status';

export interface AuthFields {
  userId: string;
  phone: string;
  authToken: string;
  isLoggedIn: boolean;
  createdAt: number | null;
}

export interface LoginData {
  userId: string;
  phone: string;
  token: string;
  createdAt?: number | null;
}

export interface AuthState extends AuthFields {
  login: (data: LoginData) => void;
  logout: () => void;
}

export const authDefaults: AuthFields = {
  userId: '',
  phone: '',
  authToken: '',
  isLoggedIn: false,
  createdAt: null,
};

export const AUTH_SECRETS = ['authToken'] as const;
const authSecrets = new SecretFields(AUTH_SECRETS);

const scopeOf = (state: Partial<AuthFields> | null | undefined) =>
  typeof state?.userId === 'string' ? state.userId : '';

const authStorage: PersistStorage<AuthFields> = {
  getItem: () => {
    const raw = storageGet(AUTH_KEY);
    if (raw === null) return null;
    try {
      const v = JSON.parse(raw) as StorageValue<AuthFields> | null;
      if (!v || typeof v !== 'object') return null;
      // A token of an earlier version moves to the credential store, then
      // leaves local storage.
      authSecrets.adoptStored(v.state as unknown as Record<string, unknown>, scopeOf(v.state), () => {
        const blanked = blankStoredFields(storageGet(AUTH_KEY), AUTH_SECRETS);
        if (blanked !== null) storageSet(AUTH_KEY, blanked);
      });
      return v;
    } catch {
      return null;
    }
  },
  setItem: (_name, value) => {
    const state = authSecrets.persistable(value.state as unknown as Record<string, unknown>, scopeOf(value.state));
    storageSet(AUTH_KEY, JSON.stringify({ ...value, state }));
  },
  removeItem: () => storageRemove(AUTH_KEY),
};

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => ({
      ...authDefaults,
      login: ({ userId, phone, token, createdAt }) => {
        set({
          userId: userId ?? '',
          phone: phone ?? '',
          authToken: token,
          isLoggedIn: true,
          createdAt: typeof createdAt === 'number' ? createdAt : null,
        });
        setAuthTokenUnknown(false);
        setAuthTokenMissing(false);
        setSecretsHydrated('auth', true);
        useSettingsStore.getState().switchUser(userId ?? '');
      },
      logout: () => {
        const { userId } = get();
        set({ ...authDefaults });
        setAuthTokenUnknown(false);
        setAuthTokenMissing(false);
        setSecretsHydrated('auth', true);
        // The sign-in token leaves the credential store (a store that cannot
        // take the delete now takes it later). The user's own keys and
        // tokens of the settings stay there on purpose, under the user's
        // name like the rest of the user's settings, and come back at the
        // next sign-in; the device's key stays too (it names this device,
        // not the user).
        void authSecrets.deleteScope(userId);
        useSettingsStore.getState().switchUser('');
      },
    }),
    {
      name: AUTH_KEY,
      version: 0,
      storage: authStorage,
      partialize: (s) => ({
        userId: s.userId,
        phone: s.phone,
        authToken: s.authToken,
        isLoggedIn: s.isLoggedIn,
        createdAt: s.createdAt,
      }),
    },
  ),
);

let hydrating: Promise<void> | null = null;

/** Signed in, but the credential store holds no token for the user: nothing
 *  could connect as that user, so the sign-in screen shows. Nothing is
 *  deleted or forgotten (a store that comes later may still hold the
 *  token, and the next start reads it again). */
function signInAgain(): void {
  setAuthTokenMissing(true);
}

/** Reads the signed-in user's token from the credential store (once per load). */
export function hydrateAuthSecrets(): Promise<void> {
  if (hydrating) return hydrating;
  const scope = useAuthStore.getState().userId;
  // A token the credential store gives only late (a keyring waiting for its
  // password) is still used, unless the sign-in changed meanwhile.
  const late = (field: string, value: string) => {
    const now = useAuthStore.getState() as unknown as Record<string, unknown>;
    if (now.userId !== scope) return;
    if (field === 'authToken') setAuthTokenUnknown(false);
    if (field === 'authToken' && value === '' && now.isLoggedIn && now.authToken === '') signInAgain();
    if (now[field] !== '' || value === '') return;
    useAuthStore.setState({ [field]: value } as Partial<AuthFields>);
  };
  hydrating = authSecrets.hydrate(scope, late).then((values) => {
    const now = useAuthStore.getState();
    // A sign-in or sign-out while reading decided the token already.
    if (!useSecretsStatus.getState().auth && now.userId === scope) {
      const changed = changedFields(values, now as unknown as Record<string, unknown>);
      if (changed) useAuthStore.setState(changed as Partial<AuthFields>);
      const after = useAuthStore.getState();
      if (after.isLoggedIn && after.authToken === '' && !authSecrets.unknown(scope, 'authToken')) signInAgain();
      // Signed in and the token not read: the link waits for it (tried
      // again until the store answers).
      setAuthTokenUnknown(now.isLoggedIn && authSecrets.unknown(scope, 'authToken'));
    }
    setSecretsHydrated('auth', true);
  });
  return hydrating;
}

void hydrateAuthSecrets();
