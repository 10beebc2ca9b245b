import { act, renderHook } from '@testing-library/react';

const invoked: { cmd: string; args: any }[] = [];
// Answers of the native side by command (a function's throw is a failure).
const answers: Record<string, (args: any) => unknown> = {};
vi.mock('../native/ipc', () => ({
  invoke: async (cmd: string, args: any) => {
    invoked.push({ cmd, args });
    if (answers[cmd]) return answers[cmd](args);
    if (cmd === 'start_local_openclaw') return { port: 18789 };
    return false;
  },
  Channel: class {},
}));

const PAIRING = 'Device not yet paired. Please approve this device in the OpenClaw Control UI or Telegram bot, then retry.';

const clients: any[] = [];
vi.mock('./openclawGateway', () => ({
  NOT_PAIRED_TEXT: 'Device not yet paired. Please approve this device in the OpenClaw Control UI or Telegram bot, then retry.',
  OpenClawGatewayClient: class {
    url: string;
    token: string;
    sessionKey = 'kestrum-session';
    onConnectionChange: any = null;
    onPairingError: any = null;
    onRefusal: any = null;
    lastRefusal: string | null = null;
    onPush: any = null;
    onReconnectFailure: any = null;
    onAutoRetryStopped: any = null;
    localPort: number | undefined;
    connects = 0;
    refuseWith: string | null = null;
    chats: any[] = [];
    constructor(url: string, token: string, opts: any = {}) {
      this.url = url;
      this.token = token;
      this.localPort = opts.localPort;
      clients.push(this);
    }
    // The client's own loop, as far as the page sees it: asked for a
    // connect within a delay, it connects then unless it gave up.
    soon: number[] = [];
    loopGaveUp = false;
    connectSoon(ms: number) {
      this.soon.push(ms);
      setTimeout(() => {
        if (!this.loopGaveUp) this.ensureConnected();
      }, ms);
    }
    retries = 0;
    retry() {
      this.retries++;
      return this.ensureConnected();
    }
    device() {
      return Promise.resolve({ id: 'd'.repeat(64), publicKey: 'pk' });
    }
    ensureConnected() {
      this.connects++;
      if (this.refuseWith) {
        // As the real client: the refusal, then (a moment later) the close
        // of the socket.
        this.lastRefusal = this.refuseWith;
        if (this.refuseWith === PAIRING) this.onPairingError?.(this.refuseWith);
        this.onRefusal?.(this.refuseWith);
        const round = this.connects;
        setTimeout(() => {
          if (round === this.connects) this.onConnectionChange?.(false);
        }, 0);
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
  for (const k of Object.keys(answers)) delete answers[k];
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

test('after a loss the client reconnects by its own loop: the page neither retries nor resets the refusals, and a Retry offered stays', async () => {
  vi.useFakeTimers();
  const { result } = setup();
  await act(async () => {
    vi.advanceTimersByTime(1000);
  });
  expect(clients).toHaveLength(1);
  const client = clients[0];
  expect(client.retries).toBe(1);
  expect(result.current.connected).toBe(true);

  // Lost, then refused until the client's loop stopped by itself.
  act(() => client.onConnectionChange(false));
  act(() => {
    client.loopGaveUp = true;
    client.onAutoRetryStopped(true);
  });
  await act(async () => {
    vi.advanceTimersByTime(60_000);
  });
  expect(clients).toHaveLength(1);
  expect(client.retries).toBe(1);
  expect(client.connects).toBe(1);
  expect(result.current.canRetry).toBe(true);

  // The user's Retry is the next try.
  await act(async () => {
    result.current.handleConnect();
  });
  expect(client.retries).toBe(2);
  expect(result.current.connected).toBe(true);
  expect(result.current.canRetry).toBe(false);
  vi.useRealTimers();
});

test('a loss is followed by one connect a second later, asked of the client’s loop: the page neither retries nor times it', async () => {
  vi.useFakeTimers();
  const { result } = setup();
  await act(async () => {
    vi.advanceTimersByTime(1000);
  });
  const client = clients[0];
  expect(client.retries).toBe(1);

  act(() => client.onConnectionChange(false));
  expect(client.soon).toEqual([1000]);
  await act(async () => {
    vi.advanceTimersByTime(999);
  });
  expect(client.connects).toBe(1);
  await act(async () => {
    vi.advanceTimersByTime(1);
  });
  expect(client.connects).toBe(2);
  expect(client.retries).toBe(1);
  expect(result.current.connected).toBe(true);
  expect(clients).toHaveLength(1);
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

/** Lets the page's promises and timers of this moment run. */
async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 10));
  });
}

/** Settings of a local gateway the app installed and starts, on `port`. */
function useLocalGateway(port: number) {
  answers.check_local_openclaw_installed = () => true;
  const s = useSettingsStore.getState();
  s.setLocale('en');
  s.setOpenclawSubMode('deploy');
  s.setDeployType('local');
  s.setLocalOpenclawInstalled(true);
  s.setLocalOpenclawPort(port);
  s.setLocalOpenclawToken('lt');
}

test('the local gateway is reached at 127.0.0.1 on its port; a pairing refusal is answered by the app approving this device only, then the page connects by itself', async () => {
  useLocalGateway(18800);
  answers.approve_local_openclaw_device = () => {
    // Approved: the next connect goes through.
    clients[0].refuseWith = null;
    return null;
  };
  const { result } = setup();
  await act(async () => {
    result.current.handleConnect();
  });
  expect(clients[0].url).toBe('ws://127.0.0.1:18800');
  expect(clients[0].localPort).toBe(18800);
  expect(result.current.connected).toBe(true);

  // A fresh device: refused until approved.
  act(() => clients[0].onConnectionChange(false));
  clients[0].refuseWith = PAIRING;
  await act(async () => {
    result.current.handleConnect();
  });
  await settle();
  expect(invoked.filter((c) => c.cmd === 'approve_local_openclaw_device')).toEqual([
    {
      cmd: 'approve_local_openclaw_device',
      args: { deviceId: 'd'.repeat(64), publicKey: 'pk', port: 18800, userId: 'u9' },
    },
  ]);
  expect(result.current.connected).toBe(true);
  expect(result.current.error).toBe(null);
  expect(result.current.canRetry).toBe(false);
});

test('a gateway the app did not start: the status bar says what to do, with the Control UI address and the short device id, in the page language; Retry after the automatic tries; a connect clears it', async () => {
  useSettingsStore.getState().setLocale('en');
  const { result } = setup();
  await act(async () => {
    result.current.handleConnect();
  });
  act(() => clients[0].onConnectionChange(false));
  clients[0].refuseWith = PAIRING;
  await act(async () => {
    result.current.handleConnect();
  });
  await settle();
  expect(invoked.some((c) => c.cmd === 'approve_local_openclaw_device')).toBe(false);
  const en = 'OpenClaw asks to approve this device: open the Control UI at http://gw.example/, approve device dddddddd, then press Retry.';
  expect(result.current.error).toBe(en);
  await act(async () => useSettingsStore.getState().setLocale('zh'));
  expect(result.current.error).toBe('OpenClaw 需要批准此设备：请在 http://gw.example/ 打开控制界面，批准设备 dddddddd，然后点击“重试”。');
  expect(result.current.canRetry).toBe(false);
  act(() => clients[0].onAutoRetryStopped(true));
  expect(result.current.canRetry).toBe(true);

  clients[0].refuseWith = null;
  await act(async () => {
    result.current.handleConnect();
  });
  expect(result.current.connected).toBe(true);
  expect(result.current.error).toBe(null);
  expect(result.current.canRetry).toBe(false);
});

test('the local gateway after a failed approval: the status bar says what to do', async () => {
  useLocalGateway(18789);
  answers.approve_local_openclaw_device = () => {
    throw new Error('Cannot approve this device on the local OpenClaw gateway: no pairing request of this device is waiting');
  };
  const { result } = setup();
  await act(async () => {
    result.current.handleConnect();
  });
  act(() => clients[0].onConnectionChange(false));
  clients[0].refuseWith = PAIRING;
  await act(async () => {
    result.current.handleConnect();
  });
  await settle();
  expect(invoked.filter((c) => c.cmd === 'approve_local_openclaw_device')).toHaveLength(1);
  expect(result.current.error).toBe(
    'OpenClaw asks to approve this device: open the Control UI at http://127.0.0.1:18789/, approve device dddddddd, then press Retry.',
  );
});

test.each([
  ['a start that fails', () => Promise.reject(new Error('OpenClaw process exited (exit code 1) before becoming ready.\nLogs:\nboom')), 'The local OpenClaw could not start: OpenClaw process exited (exit code 1) before becoming ready.'],
  ['a start without a healthy answer', () => Promise.resolve('started_no_health'), 'The local OpenClaw started but does not answer yet.'],
])('%s is told in the status bar and ends with a connect', async (_what, start, text) => {
  useLocalGateway(18789);
  useSettingsStore.getState().setLocalOpenclawAutoStart(true);
  answers.start_local_openclaw = start;
  const s = useSettingsStore.getState();
  s.setOpenclawSubMode('selfhosted');
  s.setSelfhostedType('local');
  const { result } = setup();
  await settle();
  expect(invoked.some((c) => c.cmd === 'start_local_openclaw')).toBe(true);
  expect(result.current.startNotice).toBe(text);
  await act(async () => {
    result.current.handleConnect();
  });
  expect(result.current.connected).toBe(true);
  expect(result.current.startNotice).toBe(null);
});

vi.mock('./copawBridge', () => ({
  CoPawBridge: class {
    status: any = null;
    constructor() {}
    onStatusChange(cb: any) {
      this.status = cb;
    }
    start() {
      return Promise.reject(new Error('Server connection error'));
    }
    stop() {}
  },
}));

test('a CoPaw bridge that fails is told in the status bar', async () => {
  const s = useSettingsStore.getState();
  s.setLocale('en');
  s.setMode('copaw');
  s.setCopawBridgeEnabled(true);
  const { result } = setup();
  await settle();
  expect(result.current.bridgeNotice).toBe('CoPaw bridge: Server connection error');
  expect(result.current.bridgeStatus).toEqual({ serverConnected: false, copawReachable: false, bridgeId: null, error: 'Server connection error' });
  await act(async () => useSettingsStore.getState().setCopawBridgeEnabled(false));
  expect(result.current.bridgeNotice).toBe(null);
});

test('a gateway that went away is told when the page’s own reconnect finds it not running', async () => {
  useLocalGateway(18789);
  const { result } = setup();
  await act(async () => {
    result.current.handleConnect();
  });
  expect(result.current.connected).toBe(true);
  act(() => clients[0].onConnectionChange(false));
  const { ReasonError } = await import('./localGateway');
  act(() =>
    clients[0].onReconnectFailure(
      new ReasonError('The local OpenClaw gateway is not running on port 18789 (or another program holds the port)', {
        key: 'agentStatus.notRunning',
        params: { port: 18789 },
      }),
    ),
  );
  expect(result.current.error).toBe('The local OpenClaw is not running on port 18789.');
  await act(async () => useSettingsStore.getState().setLocale('zh'));
  expect(result.current.error).toBe('本地 OpenClaw 未在端口 18789 上运行。');
  act(() => clients[0].onConnectionChange(true));
  expect(result.current.error).toBe(null);
});

const ocBridges: any[] = [];
vi.mock('./openclawBridge', () => ({
  OpenClawBridge: class {
    cb: any = null;
    retried = 0;
    args: any[];
    constructor(...args: any[]) {
      this.args = args;
      ocBridges.push(this);
    }
    onStatusChange(cb: any) {
      this.cb = cb;
    }
    start() {}
    stop() {}
    device() {
      return Promise.resolve({ id: 'e'.repeat(64), publicKey: 'pk-e' });
    }
    retryGateway() {
      this.retried++;
    }
  },
}));

test('the bridge to the app’s gateway: its device is approved by the app, then it connects again at once', async () => {
  useLocalGateway(18801);
  const s = useSettingsStore.getState();
  s.setBridgeEnabled(true);
  answers.approve_local_openclaw_device = () => null;
  const { result } = setup();
  await settle();
  const bridge = ocBridges[ocBridges.length - 1];
  expect(bridge.args[2]).toBe('ws://127.0.0.1:18801');
  expect(bridge.args[4]).toEqual({ localPort: 18801 });
  await act(async () =>
    bridge.cb({ serverConnected: true, gatewayConnected: false, bridgeId: 'b1', error: 'Device not paired with OpenClaw Gateway. Approve in Control UI.' }),
  );
  await settle();
  expect(invoked.filter((c) => c.cmd === 'approve_local_openclaw_device').map((c) => c.args)).toEqual([
    { deviceId: 'e'.repeat(64), publicKey: 'pk-e', port: 18801, userId: 'u9' },
  ]);
  expect(bridge.retried).toBe(1);
  await act(async () => bridge.cb({ serverConnected: true, gatewayConnected: true, bridgeId: 'b1', error: null }));
  expect(result.current.bridgeNotice).toBe(null);
});

test("a CoPaw health answer that comes after its link went out of use is not taken for the link now in use", async () => {
  const { setRuntimeFetch } = await import('./runtimeHttp');
  let answer!: (r: Response) => void;
  setRuntimeFetch(() => new Promise<Response>((r) => (answer = r)));
  const linkErrors: (string | null)[] = [];
  useSettingsStore.setState({ mode: 'copaw', copawSubMode: 'selfhosted', copawUrl: 'http://127.0.0.1:1' });
  const { result } = renderHook(() =>
    useAgentLinks({
      settings: useSettingsStore(),
      auth: useAuthStore(),
      setLinkError: (e) => linkErrors.push(e),
      appendPush: () => {},
    }),
  );
  await act(async () => {
    result.current.handleConnect();
  });
  expect(answer).toBeDefined();
  await act(async () => {
    useSettingsStore.getState().setMode('openclaw');
  });
  await act(async () => {
    answer(new Response('', { status: 503 }));
  });
  expect(linkErrors).toEqual([]);
  expect(result.current.connected).toBe(false);
  setRuntimeFetch(null);
});
