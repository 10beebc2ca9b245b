// The settings store: persisted as {state, version} under the settings key of
// the signed-in user ("kestrum-settings-<id>") or of nobody ("kestrum-settings").
// Keys and tokens (SECRET_SETTINGS) live in the credential store, one item per
// user; the local-storage copy keeps them empty. Until the current user's
// have been read back (secrets/status) nothing may use them.
import { create } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';
import { DEFAULT_SERVER_URL, LOCAL_GATEWAY_PORT } from '../config';
import { AUTH_KEY, SETTINGS_KEY, settingsKeyFor } from './keys';
import { migrateSettings, SETTINGS_VERSION } from './settingsMigration';
import { storageGet, storageRemove, storageSet } from '../util/safeStorage';
import { blankStoredFields, changedFields, SecretFields } from '../secrets/secretFields';
import { setSecretsHydrated } from '../secrets/status';

export const settingsDefaults = {
  mode: 'builtin' as string,
  builtinSubMode: 'free' as string,
  provider: 'deepseek',
  apiKey: '',
  serverUrl: DEFAULT_SERVER_URL,
  selectedModel: 'deepseek',
  agentSubMode: 'direct' as string,
  agentId: 'openclaw' as string,
  agentUrl: '',
  agentToken: '',
  agentBridgeEnabled: false,
  deployTemplateId: 'openclaw' as string,
  localAgentInstalled: false,
  localAgentPort: LOCAL_GATEWAY_PORT,
  localAgentAutoStart: true,
  localAgentAutoBridge: true,
  deployModelMode: 'default' as string,
  deployProvider: 'deepseek',
  deployApiKey: '',
  deployModel: '',
  localOpenclawToken: '',
  locale: 'zh' as string,
  openclawUrl: '',
  openclawToken: '',
  openclawSubMode: 'deploy' as string,
  deployType: 'cloud' as string,
  selfhostedType: 'remote' as string,
  copawUrl: '',
  copawToken: '',
  copawSubMode: 'deploy' as string,
  bridgeEnabled: false,
  copawBridgeEnabled: false,
  localOpenclawInstalled: false,
  localOpenclawPort: LOCAL_GATEWAY_PORT,
  localOpenclawAutoStart: true,
  localOpenclawAutoBridge: true,
  localCopawInstalled: false,
  localCopawPort: 8088,
  localCopawAutoStart: true,
  localCopawAutoBridge: true,
  personalizationEnabled: true,
};

export type SettingsFields = typeof settingsDefaults;
type SetterName<K extends string> = `set${Capitalize<K>}`;
export type SettingsSetters = {
  [K in keyof SettingsFields as SetterName<K & string>]: (value: SettingsFields[K]) => void;
};
export type SettingsState = SettingsFields &
  SettingsSetters & {
    /** Moves the store to the settings of `userId` (empty text: nobody). */
    switchUser: (userId: string) => void;
  };

/** Fields that hold keys or tokens; never carried from one account to the next. */
export const SECRET_SETTINGS: (keyof SettingsFields)[] = [
  'apiKey',
  'agentToken',
  'deployApiKey',
  'localOpenclawToken',
  'openclawToken',
  'copawToken',
];

const settingsSecrets = new SecretFields(SECRET_SETTINGS);

const NOT_PERSISTED: (keyof SettingsFields)[] = ['personalizationEnabled'];

/** The settings key the store reads and writes now, and the user it belongs to. */
let currentKey = SETTINGS_KEY;
let currentUser = '';
currentKey = initialKey();
export const currentSettingsKey = () => currentKey;

/** At load a restored sign-in uses that user's own key, so accounts never share settings. */
function initialKey(): string {
  currentUser = '';
  const raw = storageGet(AUTH_KEY);
  if (!raw) return SETTINGS_KEY;
  try {
    const auth = JSON.parse(raw)?.state;
    if (auth?.isLoggedIn && typeof auth.userId === 'string' && auth.userId) {
      const key = settingsKeyFor(auth.userId);
      if (storageGet(key) === null) {
        const shared = storageGet(SETTINGS_KEY);
        if (shared !== null && storageSet(key, shared)) storageRemove(SETTINGS_KEY);
      }
      currentUser = auth.userId;
      return key;
    }
  } catch {
    /* unreadable sign-in: settings of nobody */
  }
  return SETTINGS_KEY;
}

const settingsStorage: PersistStorage<Partial<SettingsFields>> = {
  getItem: () => {
    const raw = storageGet(currentKey);
    if (raw === null) return null;
    try {
      const v = JSON.parse(raw);
      if (!v || typeof v !== 'object') return null;
      adoptStoredSecrets(currentKey, currentUser, v.state);
      return { state: v.state ?? {}, version: typeof v.version === 'number' ? v.version : 0 };
    } catch {
      return null;
    }
  },
  setItem: (_name, value: StorageValue<Partial<SettingsFields>>) => {
    const state = settingsSecrets.persistable(value.state as Record<string, unknown>, currentUser);
    storageSet(currentKey, JSON.stringify({ ...value, state }));
  },
  removeItem: () => storageRemove(currentKey),
};

/** Keys and tokens of an earlier version found under `key` move to the
 *  credential store and are then emptied in local storage. */
function adoptStoredSecrets(key: string, userId: string, state: unknown) {
  settingsSecrets.adoptStored(state as Record<string, unknown>, userId, () => {
    const blanked = blankStoredFields(storageGet(key), SECRET_SETTINGS);
    if (blanked !== null) storageSet(key, blanked);
  });
}

function capitalise(s: string) {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set, get) => {
      const setters = {} as Record<string, (v: unknown) => void>;
      for (const key of Object.keys(settingsDefaults)) {
        setters[`set${capitalise(key)}`] = (value: unknown) => set({ [key]: value } as Partial<SettingsState>);
      }
      return {
        ...settingsDefaults,
        ...(setters as unknown as SettingsSetters),
        switchUser: (userId: string) => {
          const fromKey = currentKey;
          const toKey = settingsKeyFor(userId);
          currentKey = toKey;
          currentUser = userId;
          const next: Partial<SettingsFields> = {};
          if (fromKey !== SETTINGS_KEY && fromKey !== toKey) {
            for (const k of SECRET_SETTINGS) (next as Record<string, unknown>)[k] = '';
          }
          const raw = storageGet(toKey);
          if (raw !== null) {
            try {
              const v = JSON.parse(raw);
              const state = v && typeof v === 'object' && 'state' in v ? v.state : v;
              if (state && typeof state === 'object') {
                Object.assign(next, state);
                if (v && typeof v === 'object' && 'state' in v) adoptStoredSecrets(toKey, userId, state);
              }
            } catch {
              /* not JSON: ignored */
            }
          } else if (userId) {
            const shared = storageGet(SETTINGS_KEY);
            if (shared !== null && storageSet(toKey, shared)) storageRemove(SETTINGS_KEY);
          }
          const fields: Partial<SettingsFields> = {};
          const current = get();
          for (const k of Object.keys(settingsDefaults) as (keyof SettingsFields)[]) {
            if (k in next) (fields as Record<string, unknown>)[k] = (next as Record<string, unknown>)[k];
            else (fields as Record<string, unknown>)[k] = current[k];
          }
          // The stored copy holds the keys empty: laying it over must not
          // delete them from the credential store before they are read back.
          settingsSecrets.forgetScope(userId);
          set(fields);
          void hydrateSettingsSecrets();
        },
      };
    },
    {
      name: SETTINGS_KEY,
      version: SETTINGS_VERSION,
      storage: settingsStorage,
      partialize: (s) => {
        const out: Record<string, unknown> = {};
        for (const k of Object.keys(settingsDefaults) as (keyof SettingsFields)[]) {
          if (!NOT_PERSISTED.includes(k)) out[k] = s[k];
        }
        return out as Partial<SettingsFields>;
      },
      migrate: (persisted, version) => migrateSettings(persisted, version) as Partial<SettingsState>,
      merge: (persisted, current) => ({ ...current, ...(persisted as object) }),
    },
  ),
);

let hydrationRound = 0;

/** Reads the current user's keys and tokens from the credential store into the store. */
export function hydrateSettingsSecrets(): Promise<void> {
  const round = ++hydrationRound;
  const user = currentUser;
  setSecretsHydrated('settings', false);
  // A key the credential store gives only late is still used, unless the
  // user changed meanwhile or the field was filled in.
  const late = (field: string, value: string) => {
    if (round !== hydrationRound) return;
    if ((useSettingsStore.getState() as unknown as Record<string, unknown>)[field] !== '') return;
    useSettingsStore.setState({ [field]: value } as Partial<SettingsFields>);
  };
  return settingsSecrets.hydrate(user, late).then((values) => {
    // Another user's settings came in meanwhile: their own reading applies.
    if (round !== hydrationRound) return;
    const changed = changedFields(values, useSettingsStore.getState() as unknown as Record<string, unknown>);
    if (changed) useSettingsStore.setState(changed as Partial<SettingsFields>);
    setSecretsHydrated('settings', true);
  });
}

void hydrateSettingsSecrets();

