// Loading, migration write-back and the switch of settings between accounts.
import { SETTINGS_VERSION } from './settingsMigration';

let secrets: ReturnType<typeof import('../secrets/backend').memorySecretBackend>;

async function freshStores() {
  vi.resetModules();
  const backend = await import('../secrets/backend');
  secrets = backend.memorySecretBackend();
  backend.setSecretBackend(secrets);
  const settings = await import('./settingsStore');
  const auth = await import('./authStore');
  return { settings, auth, useSettings: settings.useSettingsStore, useAuth: auth.useAuthStore };
}

const read = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');

beforeEach(() => localStorage.clear());

describe('settings store loading', () => {
  test('defaults when nothing is stored; nothing written until a change', async () => {
    const { useSettings } = await freshStores();
    expect(useSettings.getState().mode).toBe('builtin');
    expect(useSettings.getState().locale).toBe('zh');
    expect(useSettings.getState().localCopawPort).toBe(8088);
    expect(localStorage.getItem('kestrum-settings')).toBeNull();
    useSettings.getState().setLocale('en');
    expect(read('kestrum-settings')).toMatchObject({ version: 11, state: { locale: 'en' } });
    expect(read('kestrum-settings').state).not.toHaveProperty('personalizationEnabled');
  });

  test('a version-11 value loads without migration, defaults fill missing fields', async () => {
    localStorage.setItem(
      'kestrum-settings',
      JSON.stringify({ state: { mode: 'openclaw', openclawSubMode: 'selfhosted', locale: 'en' }, version: SETTINGS_VERSION }),
    );
    const before = localStorage.getItem('kestrum-settings');
    const { useSettings } = await freshStores();
    const s = useSettings.getState();
    expect(s.mode).toBe('openclaw');
    expect(s.openclawSubMode).toBe('selfhosted'); // step 1 would have changed it
    expect(s.agentUrl).toBe('');
    expect(s.localOpenclawPort).toBe(18789);
    expect(localStorage.getItem('kestrum-settings')).toBe(before); // not rewritten
  });

  test('an older value is migrated and written back at once', async () => {
    localStorage.setItem(
      'kestrum-settings',
      JSON.stringify({
        state: { mode: 'openclaw', openclawUrl: 'ws://x', openclawSubMode: 'selfhosted', selfhostedType: 'local', localOpenclawPort: 19000 },
        version: 10,
      }),
    );
    const { useSettings } = await freshStores();
    expect(useSettings.getState().agentUrl).toBe('ws://127.0.0.1:19000');
    expect(useSettings.getState().agentSubMode).toBe('direct');
    const stored = read('kestrum-settings');
    expect(stored.version).toBe(11);
    expect(stored.state.agentUrl).toBe('ws://127.0.0.1:19000');
  });

  test('an unreadable value leaves the defaults', async () => {
    localStorage.setItem('kestrum-settings', '{not json');
    const { useSettings } = await freshStores();
    expect(useSettings.getState().mode).toBe('builtin');
  });

  test('with a restored sign-in the user key is used', async () => {
    localStorage.setItem('kestrum-auth', JSON.stringify({ state: { userId: 'u1', isLoggedIn: true, authToken: 't' }, version: 0 }));
    localStorage.setItem('kestrum-settings-u1', JSON.stringify({ state: { apiKey: 'mine' }, version: 11 }));
    localStorage.setItem('kestrum-settings', JSON.stringify({ state: { apiKey: 'shared' }, version: 11 }));
    const { useSettings, settings } = await freshStores();
    expect(useSettings.getState().apiKey).toBe('mine');
    expect(settings.currentSettingsKey()).toBe('kestrum-settings-u1');
  });
});

describe('switchUser', () => {
  test('first sign-in moves the shared settings to the user key', async () => {
    localStorage.setItem('kestrum-settings', JSON.stringify({ state: { locale: 'en', apiKey: 'k' }, version: 11 }));
    const { useSettings, useAuth } = await freshStores();
    useAuth.getState().login({ userId: 'u1', phone: '13800001234', token: 'tok', createdAt: 5 });
    expect(localStorage.getItem('kestrum-settings')).toBeNull();
    expect(read('kestrum-settings-u1').state).toMatchObject({ locale: 'en', apiKey: '' });
    await (await import('../secrets/queue')).settleSecrets();
    expect(secrets.values.get('user:u1/apiKey')).toBe('k');
    expect(useSettings.getState().apiKey).toBe('k');
    expect(useSettings.getState().locale).toBe('en');
    useSettings.getState().setMode('builtin');
    expect(localStorage.getItem('kestrum-settings')).toBeNull();
    expect(read('kestrum-auth').state).toMatchObject({ userId: 'u1', authToken: '', isLoggedIn: true, createdAt: 5 });
    expect(secrets.values.get('user:u1/authToken')).toBe('tok');
  });

  test('signing in again loads that user’s settings', async () => {
    localStorage.setItem('kestrum-settings-u2', JSON.stringify({ state: { locale: 'en', selectedModel: 'm2' }, version: 11 }));
    const { useSettings, useAuth } = await freshStores();
    useAuth.getState().login({ userId: 'u2', phone: 'p', token: 't' });
    expect(useSettings.getState().selectedModel).toBe('m2');
    expect(useAuth.getState().createdAt).toBeNull();
  });

  test('a stored value is applied unchanged, without migration', async () => {
    localStorage.setItem('kestrum-settings-u3', JSON.stringify({ state: { mode: 'desktop' }, version: 2 }));
    const { useSettings } = await freshStores();
    useSettings.getState().switchUser('u3');
    expect(useSettings.getState().mode).toBe('desktop');
  });

  test('a value without state is laid over whole; invalid JSON is ignored', async () => {
    localStorage.setItem('kestrum-settings-u4', JSON.stringify({ locale: 'en' }));
    localStorage.setItem('kestrum-settings-u5', '{oops');
    const { useSettings } = await freshStores();
    useSettings.getState().switchUser('u4');
    expect(useSettings.getState().locale).toBe('en');
    useSettings.getState().switchUser('u5');
    expect(useSettings.getState().locale).toBe('en');
  });

  test('sign-out resets auth at once and removes only the token; signing in again brings the own key back', async () => {
    const { useSettings, useAuth } = await freshStores();
    useAuth.getState().login({ userId: 'u6', phone: 'p', token: 't' });
    useSettings.getState().setBuiltinSubMode('byok');
    useSettings.getState().setLocale('en');
    useSettings.getState().setApiKey('sk-user-key');
    useSettings.getState().setAgentToken('secret-token');
    useAuth.getState().logout();
    expect(read('kestrum-auth').state).toMatchObject({ isLoggedIn: false, authToken: '', userId: '' });
    const shared = read('kestrum-settings');
    expect(shared.state.apiKey).toBe('');
    expect(shared.state.agentToken).toBe('');
    expect(JSON.stringify(shared)).not.toContain('secret');
    expect(JSON.stringify(shared)).not.toContain('sk-user');
    expect(useSettings.getState().apiKey).toBe('');
    // Local storage never holds the keys; the credential store keeps them under the user's name.
    expect(JSON.stringify(read('kestrum-settings-u6'))).not.toContain('sk-user');
    await (await import('../secrets/queue')).settleSecrets();
    expect([...secrets.values.keys()].filter((k) => k.startsWith('user:u6/')).sort()).toEqual(['user:u6/agentToken', 'user:u6/apiKey']);
    useAuth.getState().login({ userId: 'u6', phone: 'p', token: 't2' });
    await (await import('../secrets/status')).whenSecretsHydrated();
    expect(useSettings.getState()).toMatchObject({ builtinSubMode: 'byok', locale: 'en', apiKey: 'sk-user-key', agentToken: 'secret-token' });
  });

  test('a second account does not inherit the first one’s key', async () => {
    const { useSettings, useAuth } = await freshStores();
    useAuth.getState().login({ userId: 'a', phone: 'p', token: 't' });
    useSettings.getState().setApiKey('a-key');
    useAuth.getState().logout();
    useAuth.getState().login({ userId: 'b', phone: 'p', token: 't' });
    expect(useSettings.getState().apiKey).toBe('');
  });
});
