// Keys and tokens in the credential store: migration out of local storage,
// hydration before any connect, deletion at sign-out, names, quiet failures.
import { act, cleanup, render } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';

type Memory = ReturnType<typeof import('./backend').memorySecretBackend>;

const SETTINGS_SECRETS = ['apiKey', 'agentToken', 'deployApiKey', 'localOpenclawToken', 'openclawToken', 'copawToken'];

/** Fresh page modules over the given credential store. */
async function freshPage(initial: Record<string, string> = {}) {
  vi.resetModules();
  const backend = await import('./backend');
  const secrets: Memory = backend.memorySecretBackend(initial);
  backend.setSecretBackend(secrets);
  const settings = await import('../stores/settingsStore');
  const auth = await import('../stores/authStore');
  const queue = await import('./queue');
  const status = await import('./status');
  const settle = async () => {
    await status.whenSecretsHydrated();
    await queue.settleSecrets();
    await queue.settleSecrets();
  };
  return { secrets, useSettings: settings.useSettingsStore, useAuth: auth.useAuthStore, status, settle };
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');
const allLocalStorage = () => Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\n');

/** A start offline on fake timers: the user's settings (with `extra`), greeted
 *  today, and when `signedIn` a sign-in whose token is not in local storage. */
function offlineStart(userId: string, { signedIn, extra = {} }: { signedIn: boolean; extra?: object }) {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  if (signedIn)
    localStorage.setItem('kestrum-auth', JSON.stringify({ state: { userId, phone: 'p', authToken: '', isLoggedIn: true, createdAt: 1 }, version: 0 }));
  localStorage.setItem('kestrum-settings-' + userId, JSON.stringify({ state: { locale: 'en', serverUrl: 'ws://127.0.0.1:9/ws', ...extra }, version: 11 }));
  localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
  vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new Error('offline'))));
  vi.spyOn(console, 'log').mockImplementation(() => {});
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('migration out of local storage', () => {
  test.each(SETTINGS_SECRETS.flatMap((f) => [[f, ''], [f, 'u1']]))(
    'settings field %s (user "%s") moves to the credential store and is emptied in local storage',
    async (field, user) => {
      const key = user ? `kestrum-settings-${user}` : 'kestrum-settings';
      if (user) localStorage.setItem('kestrum-auth', JSON.stringify({ state: { userId: user, isLoggedIn: true, authToken: '' }, version: 0 }));
      localStorage.setItem(key, JSON.stringify({ state: { locale: 'en', [field]: 'legacy-value-1' }, version: 11 }));
      const { secrets, useSettings, settle } = await freshPage();
      expect((useSettings.getState() as any)[field]).toBe('legacy-value-1');
      await settle();
      expect(secrets.values.get(`${user ? 'user:' + user : 'shared'}/${field}`)).toBe('legacy-value-1');
      expect(stored(key)).toEqual({ state: expect.objectContaining({ locale: 'en', [field]: '' }), version: 11 });
      expect(allLocalStorage()).not.toContain('legacy-value-1');
      // Next start: the value comes back from the credential store.
      const again = await freshPage(Object.fromEntries(secrets.values));
      await again.settle();
      expect((again.useSettings.getState() as any)[field]).toBe('legacy-value-1');
    },
  );

  test('an older settings version: migrated tokens land in the credential store too', async () => {
    localStorage.setItem(
      'kestrum-settings',
      JSON.stringify({ state: { mode: 'openclaw', openclawSubMode: 'selfhosted', openclawUrl: 'ws://gw', openclawToken: 'old-gw-token' }, version: 10 }),
    );
    const { secrets, useSettings, settle } = await freshPage();
    await settle();
    expect(useSettings.getState().agentToken).toBe('old-gw-token');
    expect(secrets.values.get('shared/openclawToken')).toBe('old-gw-token');
    expect(secrets.values.get('shared/agentToken')).toBe('old-gw-token');
    expect(stored('kestrum-settings').version).toBe(11);
    expect(allLocalStorage()).not.toContain('old-gw-token');
  });

  test('the sign-in token moves to the credential store under the user', async () => {
    localStorage.setItem('kestrum-auth', JSON.stringify({ state: { userId: 'u7', phone: 'p', authToken: 'legacy-tok', isLoggedIn: true, createdAt: 1 }, version: 0 }));
    const { secrets, useAuth, settle } = await freshPage();
    await settle();
    expect(useAuth.getState()).toMatchObject({ authToken: 'legacy-tok', isLoggedIn: true, userId: 'u7' });
    expect(secrets.values.get('user:u7/authToken')).toBe('legacy-tok');
    expect(stored('kestrum-auth')).toEqual({ state: { userId: 'u7', phone: 'p', authToken: '', isLoggedIn: true, createdAt: 1 }, version: 0 });
  });

  test('a value whose move fails stays in local storage (nothing lost) and is not logged', async () => {
    localStorage.setItem('kestrum-settings', JSON.stringify({ state: { apiKey: 'kept-key' }, version: 11 }));
    vi.resetModules();
    const backend = await import('./backend');
    const failing = { read: async () => null, write: async () => Promise.reject(new Error('no store')), delete: async () => {} };
    backend.setSecretBackend(failing);
    const logs: string[] = [];
    for (const m of ['log', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation((...a) => void logs.push(a.join(' ')));
    const { useSettingsStore } = await import('../stores/settingsStore');
    await (await import('./queue')).settleSecrets();
    await (await import('./queue')).settleSecrets();
    useSettingsStore.getState().setLocale('en');
    expect(stored('kestrum-settings').state.apiKey).toBe('kept-key');
    expect(logs.join('\n')).toContain('shared/apiKey');
    expect(logs.join('\n')).not.toContain('kept-key');
  });
});

describe('writes', () => {
  test('local storage never holds a token or key after a write', async () => {
    const { secrets, useSettings, useAuth, settle } = await freshPage();
    useAuth.getState().login({ userId: 'u2', phone: 'p', token: 'tok-abc' });
    const s = useSettings.getState();
    s.setApiKey('key-1');
    s.setAgentToken('key-2');
    s.setDeployApiKey('key-3');
    s.setLocalOpenclawToken('key-4');
    s.setOpenclawToken('key-5');
    s.setCopawToken('key-6');
    await settle();
    const all = allLocalStorage();
    for (const v of ['tok-abc', 'key-1', 'key-2', 'key-3', 'key-4', 'key-5', 'key-6']) expect(all).not.toContain(v);
    expect(stored('kestrum-auth').state.authToken).toBe('');
    expect(Object.fromEntries(secrets.values)).toMatchObject({
      'user:u2/authToken': 'tok-abc',
      'user:u2/apiKey': 'key-1',
      'user:u2/agentToken': 'key-2',
      'user:u2/deployApiKey': 'key-3',
      'user:u2/localOpenclawToken': 'key-4',
      'user:u2/openclawToken': 'key-5',
      'user:u2/copawToken': 'key-6',
    });
    // Emptying a field deletes its item.
    useSettings.getState().setApiKey('');
    await settle();
    expect(secrets.values.has('user:u2/apiKey')).toBe(false);
  });

  test('sign-out deletes the user’s sign-in token only; the keys stay under the user’s name', async () => {
    const { secrets, useSettings, useAuth, settle } = await freshPage({ 'user:other/authToken': 'theirs' });
    useAuth.getState().login({ userId: 'u3', phone: 'p', token: 'tok-u3' });
    useSettings.getState().setApiKey('key-u3');
    await settle();
    useAuth.getState().logout();
    await settle();
    expect([...secrets.values.keys()].sort()).toEqual(['user:other/authToken', 'user:u3/apiKey']);
    expect(useAuth.getState().authToken).toBe('');
    expect(useSettings.getState().apiKey).toBe('');
  });

  test('a store change before hydration neither deletes nor hides a stored secret', async () => {
    localStorage.setItem('kestrum-auth', JSON.stringify({ state: { userId: 'u4', isLoggedIn: true, authToken: '' }, version: 0 }));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    vi.resetModules();
    const backend = await import('./backend');
    const mem = backend.memorySecretBackend({ 'user:u4/authToken': 'tok-u4', 'user:u4/apiKey': 'key-u4' });
    backend.setSecretBackend({ ...mem, read: async (n) => { await gate; return mem.read(n); } });
    const { useSettingsStore } = await import('../stores/settingsStore');
    const { useAuthStore } = await import('../stores/authStore');
    const status = await import('./status');
    useSettingsStore.getState().setLocale('en');
    expect(status.secretsHydrated()).toBe(false);
    expect(useAuthStore.getState().authToken).toBe('');
    release();
    await status.whenSecretsHydrated();
    expect(useAuthStore.getState().authToken).toBe('tok-u4');
    expect(useSettingsStore.getState().apiKey).toBe('key-u4');
    expect(mem.values.get('user:u4/apiKey')).toBe('key-u4');
  });
});

describe('hydration order', () => {
  let bridge: FakeBridge;
  afterEach(() => {
    cleanup();
    bridge.off();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  test('no connect before the token is read; the first connect carries it', async () => {
    offlineStart('u5', { signedIn: true });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    bridge = installFakeBridge({
      connect_server: () => ({ session_id: 's', device_id: 'd', skills: [] }),
      secret_read: async ({ name }: { name: string }) => {
        await gate;
        return name === 'user:u5/authToken' ? 'tok-from-store' : null;
      },
    });
    vi.resetModules();
    const backend = await import('./backend');
    backend.setSecretBackend(backend.nativeSecretBackend);
    const { App } = await import('../App');
    render(<App />);
    await act(async () => { await vi.advanceTimersByTimeAsync(3000); });
    expect(bridge.callsOf('connect_server')).toHaveLength(0);
    expect(bridge.callsOf('secret_read').length).toBeGreaterThan(0);
    await act(async () => { release(); await vi.advanceTimersByTimeAsync(0); });
    await act(async () => { await vi.advanceTimersByTimeAsync(500); });
    const connects = bridge.callsOf('connect_server');
    expect(connects).toHaveLength(1);
    expect(connects[0].authToken).toBe('tok-from-store');
  });

  test.each([
    ['at once', false],
    ['after the store first could not answer', true],
  ])('signed in but the store holds no token (%s): the sign-in screen shows and nothing connects', async (_when, lateFirst) => {
    offlineStart('u6', { signedIn: true });
    let asked = 0;
    bridge = installFakeBridge({
      connect_server: () => ({ session_id: 's', device_id: 'd', skills: [] }),
      secret_read: async () => {
        asked++;
        if (lateFirst && asked === 1)
          throw 'Failed to read secret: the system credential store cannot answer now (locked or refused); try again later';
        return null;
      },
    });
    vi.resetModules();
    const backend = await import('./backend');
    backend.setSecretBackend(backend.nativeSecretBackend);
    const { App } = await import('../App');
    const { useAuthStore } = await import('../stores/authStore');
    const view = render(<App />);
    for (let i = 0; i < 5; i++) await act(async () => { await vi.advanceTimersByTimeAsync(3000); });
    expect(bridge.callsOf('connect_server')).toEqual([]);
    expect(view.container.querySelector('input[type="password"]')).not.toBeNull();
    // Nothing was deleted, and the stored sign-in is left for the next start.
    expect(bridge.callsOf('secret_delete')).toEqual([]);
    expect(stored('kestrum-auth').state).toMatchObject({ userId: 'u6', isLoggedIn: true });
    // Signing in again connects with the new token.
    await act(async () => {
      useAuthStore.getState().login({ userId: 'u6', phone: 'p', token: 'tok-6' });
    });
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    const connects = bridge.callsOf('connect_server');
    expect(connects.length).toBeGreaterThan(0);
    expect(connects[0].authToken).toBe('tok-6');
  });

  test.each([
    ['the free mode', {}, false],
    ['a key of its own (byok)', { builtinSubMode: 'byok', apiKey: '' }, true],
  ])('sign-in in %s: the link uses the token from memory while the store has not answered', async (_mode, extra, waitsForKey) => {
    offlineStart('u7', { signedIn: false, extra });
    // The store answers nothing until the user types the keyring's password.
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const kept: Record<string, string> = { 'user:u7/apiKey': 'key-7' };
    bridge = installFakeBridge({
      connect_server: () => ({ session_id: 's', device_id: 'd', skills: [] }),
      secret_read: async ({ name }: { name: string }) => {
        await gate;
        return kept[name] ?? null;
      },
      secret_write: async ({ name, value }: { name: string; value: string }) => {
        await gate;
        kept[name] = value;
        return null;
      },
      secret_delete: async () => {
        await gate;
        return null;
      },
    });
    vi.resetModules();
    const backend = await import('./backend');
    backend.setSecretBackend(backend.nativeSecretBackend);
    const { App } = await import('../App');
    const { useAuthStore } = await import('../stores/authStore');
    render(<App />);
    await act(async () => { await vi.advanceTimersByTimeAsync(500); });
    await act(async () => {
      useAuthStore.getState().login({ userId: 'u7', phone: 'p', token: 'tok-7' });
    });
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    const early = bridge.callsOf('connect_server');
    if (!waitsForKey) {
      expect(early.length).toBeGreaterThan(0);
      expect(early[0].authToken).toBe('tok-7');
      expect(bridge.callsOf('secret_write').map((a) => a.name)).toContain('user:u7/authToken');
      return;
    }
    // The key lives only in the store: the connect waits for it, never goes without it.
    expect(early).toHaveLength(0);
    await act(async () => { release(); await vi.advanceTimersByTimeAsync(0); });
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    const connects = bridge.callsOf('connect_server');
    expect(connects.length).toBeGreaterThan(0);
    expect(connects[0]).toMatchObject({ authToken: 'tok-7', apiKey: 'key-7' });
  });

  test.each([
    ['the sign-in token', 'user:u8/authToken'],
    ['a key of the settings', 'user:u8/apiKey'],
  ])('%s the store answers only late (a keyring waiting for its password) is still used', async (_what, lateName) => {
    offlineStart('u8', { signedIn: true });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const kept: Record<string, string> = { 'user:u8/authToken': 'tok-8', 'user:u8/apiKey': 'key-8' };
    let answered = false;
    bridge = installFakeBridge({
      connect_server: () => ({ session_id: 's', device_id: 'd', skills: [] }),
      disconnect_server: () => null,
      secret_read: ({ name }: { name: string }) => {
        if (name === lateName && !answered) throw 'Failed to read secret: the system credential store did not answer in time';
        return kept[name] ?? null;
      },
    });
    vi.resetModules();
    const backend = await import('./backend');
    backend.setSecretBackend(backend.nativeSecretBackend);
    const { App } = await import('../App');
    const { useAuthStore } = await import('../stores/authStore');
    const { useSettingsStore } = await import('../stores/settingsStore');
    render(<App />);
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    const field = lateName.split('/')[1];
    const state = () => ({ ...useSettingsStore.getState(), ...useAuthStore.getState() }) as unknown as Record<string, string>;
    expect(state()[field]).toBe('');
    // Nothing is deleted for the empty field meanwhile.
    expect(bridge.callsOf('secret_delete')).toEqual([]);
    // Signed in: no connect goes out without the token.
    if (field === 'authToken') expect(bridge.callsOf('connect_server')).toEqual([]);
    // The password is typed: the next try reads the value.
    answered = true;
    await act(async () => { await vi.advanceTimersByTimeAsync(2000); });
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    expect(state()[field]).toBe(kept[lateName]);
    expect(bridge.callsOf('secret_write')).toEqual([]);
    if (field === 'authToken') {
      const connects = bridge.callsOf('connect_server');
      expect(connects[connects.length - 1].authToken).toBe('tok-8');
    }
  });
});

describe('a store that refuses for long', () => {
  let bridge: FakeBridge;
  afterEach(() => {
    cleanup();
    bridge.off();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  test('signed in: no connect without the token however long it refuses; the token found later connects', async () => {
    offlineStart('u9', { signedIn: true });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // A locked keyring that refuses at once, until it is unlocked.
    let unlocked = false;
    bridge = installFakeBridge({
      connect_server: () => ({ session_id: 's', device_id: 'd', skills: [] }),
      disconnect_server: () => null,
      secret_read: ({ name }: { name: string }) => {
        if (name === 'user:u9/authToken' && !unlocked)
          throw 'Failed to read secret: the system credential store cannot answer now (locked or refused); try again later';
        return name === 'user:u9/authToken' ? 'tok-9' : null;
      },
    });
    vi.resetModules();
    const backend = await import('./backend');
    backend.setSecretBackend(backend.nativeSecretBackend);
    const { App } = await import('../App');
    const { useAuthStore } = await import('../stores/authStore');
    render(<App />);
    const reads = () => bridge.callsOf('secret_read').filter((a) => a.name === 'user:u9/authToken').length;
    for (let minute = 0; minute < 10; minute++) {
      await act(async () => { await vi.advanceTimersByTimeAsync(60000); });
    }
    expect(bridge.callsOf('connect_server')).toEqual([]);
    expect(useAuthStore.getState().isLoggedIn).toBe(true);
    // Still asked after ten minutes: never taken for "no token".
    const before = reads();
    expect(before).toBeGreaterThan(15);
    await act(async () => { await vi.advanceTimersByTimeAsync(60000); });
    expect(reads()).toBeGreaterThan(before);

    unlocked = true;
    await act(async () => { await vi.advanceTimersByTimeAsync(31000); });
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    const connects = bridge.callsOf('connect_server');
    expect(connects.length).toBeGreaterThan(0);
    expect(connects.every((c) => c.authToken === 'tok-9')).toBe(true);
  });
});

describe('names', () => {
  test.each([
    ['u1', 'user:u1/authToken'],
    ['a.b-c_d@e', 'user:a.b-c_d@e/authToken'],
    ['', 'shared/authToken'],
  ])('user %j -> %s', async (id, name) => {
    const { userSecretName } = await import('./names');
    expect(userSecretName(id, 'authToken')).toBe(name);
  });

  test.each(['../x', 'a/b', 'a:b', '..', 'ü', 'x'.repeat(65), 'a b'])('user id %j goes in as a digest', async (id) => {
    const { userSecretName } = await import('./names');
    const name = userSecretName(id, 'apiKey');
    expect(name).toMatch(/^user-h:[0-9a-f]{64}\/apiKey$/);
    expect(name).toMatch(/^[A-Za-z0-9._:@/-]{1,200}$/);
  });
});
