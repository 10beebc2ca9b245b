import { act, renderHook } from '@testing-library/react';

const invoked: { cmd: string; args: any }[] = [];
vi.mock('../native/ipc', () => ({
  invoke: async (cmd: string, args: any) => {
    invoked.push({ cmd, args });
    if (cmd === 'start_local_openclaw') return { port: 18789 };
    return false;
  },
  Channel: class {},
}));

const clients: any[] = [];
vi.mock('../agents/openclawGateway', () => ({
  OpenClawGatewayClient: class {
    url: string;
    token: string;
    sessionKey = 'kestrum-session';
    onConnectionChange: any = null;
    onPairingError: any = null;
    onRefusal: any = null;
    lastRefusal: string | null = null;
    onPush: any = null;
    connects = 0;
    refuseWith: string | null = null;
    chats: any[] = [];
    constructor(url: string, token: string) {
      this.url = url;
      this.token = token;
      clients.push(this);
    }
    ensureConnected() {
      this.connects++;
      if (this.refuseWith) {
        // As the real client: the refusal, then (a moment later) the close
        // of the socket.
        this.lastRefusal = this.refuseWith;
        this.onRefusal?.(this.refuseWith);
        setTimeout(() => this.onConnectionChange?.(false), 0);
        return Promise.reject(new Error(this.refuseWith));
      }
      this.onConnectionChange?.(true);
      return Promise.resolve();
    }
    sendChat(text: string, cb: any, opts: any) {
      this.chats.push({ text, cb, opts });
      return new Promise(() => {});
    }
    disconnect() {}
  },
}));

import { useAuthStore } from '../stores/authStore';
import { useSettingsStore } from '../stores/settingsStore';
import { OPENCLAW_NOT_CONFIGURED, useAgentLinks } from './useAgentLinks';
import { memorySecretBackend, setSecretBackend } from '../secrets/backend';
import { whenSecretsHydrated } from '../secrets/status';

function setup() {
  return renderHook(() =>
    useAgentLinks({
      settings: useSettingsStore(),
      auth: useAuthStore(),
      setLinkError: () => {},
      appendPush: () => {},
    }),
  );
}

beforeEach(async () => {
  setSecretBackend(memorySecretBackend());
  clients.length = 0;
  invoked.length = 0;
  useAuthStore.getState().login({ userId: 'u9', phone: 'p', token: 't' });
  await whenSecretsHydrated();
  const s = useSettingsStore.getState();
  s.setMode('openclaw');
  s.setOpenclawSubMode('selfhosted');
  s.setSelfhostedType('remote');
  s.setOpenclawUrl('ws://gw.example');
  s.setOpenclawToken('gt');
});

test('auto-connects after 1 s, streams, and a stop drops the late reply', async () => {
  vi.useFakeTimers();
  const { result } = setup();
  expect(result.current.inUse).toBe(true);
  expect(result.current.connected).toBe(false);
  await act(async () => {
    vi.advanceTimersByTime(999);
  });
  expect(clients).toHaveLength(0);
  await act(async () => {
    vi.advanceTimersByTime(1);
  });
  expect(clients).toHaveLength(1);
  expect(clients[0].url).toBe('ws://gw.example');
  expect(clients[0].sessionKey).toBe('kestrum-u9');
  expect(result.current.connected).toBe(true);

  const seen: string[] = [];
  act(() =>
    result.current.send('hi', [], {
      onChunk: (t) => seen.push('chunk:' + t),
      onDone: (t) => seen.push('done:' + t),
      onError: (e) => seen.push('error:' + e),
    }),
  );
  expect(result.current.streaming).toBe(true);
  const chat = clients[0].chats[0];
  act(() => {
    chat.cb.onChunk('Hel');
    chat.cb.onChunk('lo');
  });
  expect(seen).toEqual(['chunk:Hel', 'chunk:Hello']);
  let stopped = false;
  act(() => {
    stopped = result.current.stop();
  });
  expect(stopped).toBe(true);
  expect(chat.opts.signal.aborted).toBe(true);
  expect(result.current.streaming).toBe(false);
  act(() => chat.cb.onDone('Hello'));
  expect(seen).toEqual(['chunk:Hel', 'chunk:Hello']);
  vi.useRealTimers();
});

test('no address: the client error says so and sending reports not configured', async () => {
  useSettingsStore.getState().setOpenclawUrl('');
  const { result } = setup();
  act(() => result.current.handleConnect());
  expect(result.current.error).toBe(OPENCLAW_NOT_CONFIGURED);
  const errors: string[] = [];
  act(() => result.current.send('x', [], { onChunk: () => {}, onDone: () => {}, onError: (e) => errors.push(e) }));
  expect(errors).toEqual(['OpenClaw not configured.']);
});

test('start-up checks run once with the user id', async () => {
  const { rerender } = setup();
  rerender();
  await act(async () => {});
  expect(invoked.filter((c) => c.cmd === 'check_local_openclaw_installed')).toEqual([
    { cmd: 'check_local_openclaw_installed', args: { userId: 'u9' } },
  ]);
  expect(invoked.filter((c) => c.cmd === 'check_local_copaw_installed')).toHaveLength(1);
});

test('a new sign-in drops the previous user’s OpenClaw client: the next user gets a client of their own', async () => {
  vi.useFakeTimers();
  const { result } = setup();
  await act(async () => {
    vi.advanceTimersByTime(1000);
  });
  expect(clients).toHaveLength(1);
  const first = clients[0];
  const disconnect = vi.spyOn(first, 'disconnect');
  await act(async () => {
    useAuthStore.getState().logout();
    useAuthStore.getState().login({ userId: 'u10', phone: 'p', token: 't10' });
  });
  expect(disconnect).toHaveBeenCalled();
  expect(result.current.connected).toBe(false);
  const s = useSettingsStore.getState();
  await act(async () => {
    s.setMode('openclaw');
    s.setOpenclawSubMode('selfhosted');
    s.setOpenclawUrl('ws://gw-b.example');
    s.setOpenclawToken('gt-b');
  });
  act(() => result.current.send('from B', [], { onChunk: () => {}, onDone: () => {}, onError: () => {} }));
  expect(first.chats).toHaveLength(0);
  const client = clients[clients.length - 1];
  expect(client).not.toBe(first);
  expect(client.sessionKey).toBe('kestrum-u10');
  expect(client.token).toBe('gt-b');
  expect(client.chats.map((c: any) => c.text)).toEqual(['from B']);
  vi.useRealTimers();
});

test.each([
  ['copaw', false],
  ['openclaw', true],
])('a false CoPaw check with deploy template %s leaves localAgentInstalled %s', async (template, left) => {
  const s = useSettingsStore.getState();
  s.setMode('copaw');
  s.setDeployTemplateId(template);
  s.setLocalAgentInstalled(true);
  s.setLocalCopawInstalled(true);
  setup();
  await act(async () => {});
  expect(useSettingsStore.getState().localCopawInstalled).toBe(false);
  expect(useSettingsStore.getState().localAgentInstalled).toBe(left);
});

test("a refused connect shows the gateway's reason, also after the socket closed", async () => {
  vi.useFakeTimers();
  const { result } = setup();
  await act(async () => {
    vi.advanceTimersByTime(1);
  });
  const text = 'protocol mismatch (the gateway speaks protocol 4; this app speaks 3)';
  expect(clients.length).toBe(0);
  await act(async () => {
    result.current.handleConnect();
  });
  clients[0].refuseWith = text;
  clients[0].onConnectionChange(false);
  await act(async () => {
    result.current.handleConnect();
  });
  await act(async () => {
    vi.advanceTimersByTime(1);
  });
  expect(result.current.connected).toBe(false);
  expect(result.current.error).toBe(text);
  vi.useRealTimers();
});
