// @vitest-environment node
// The app's local gateway gets a connect (and so its token) only while the
// native side reports the listener on its port as the app's gateway.
let status: unknown = { running: false, pid: null, port: 18789 };
const asked: unknown[] = [];
vi.mock('../native/ipc', () => ({
  invoke: async (cmd: string, args: unknown) => {
    asked.push({ cmd, args });
    if (status instanceof Error) throw status;
    return status;
  },
}));

import { GatewayLink } from './gatewayLink';
import { LOCAL_GATEWAY_NOT_RUNNING_TEXT, ReasonError, localGatewayCheck } from './localGateway';
import { OpenClawGatewayClient } from './openclawGateway';

beforeEach(() => {
  asked.length = 0;
});

function link(url: string, opened: string[], closed: { n: number }) {
  return new GatewayLink({
    url,
    socketFactory: (u) => {
      opened.push(u);
      throw new Error('no network in this test');
    },
    connectParams: () => ({ auth: { token: 'gw-secret' } }),
    refusalText: () => 'refused',
    requestTimeoutText: () => 'timeout',
    onEvent: () => {},
    onConnected: () => {},
    onClosed: () => {
      closed.n += 1;
    },
    checkPeer: localGatewayCheck(url),
  });
}

test('only the local gateway address is checked', () => {
  expect(localGatewayCheck('ws://localhost:18789')).toBeTypeOf('function');
  expect(localGatewayCheck('http://localhost:18789/')).toBeTypeOf('function');
  expect(localGatewayCheck('ws://127.0.0.1:18790')).toBeUndefined();
  expect(localGatewayCheck('wss://gw.example')).toBeUndefined();
});

test('a local gateway that is not the app gateway is never connected to', async () => {
  const cases: { status: unknown; opens: boolean }[] = [
    { status: { running: false, pid: null, port: 18789 }, opens: false },
    { status: new Error('no native side'), opens: false },
    { status: null, opens: false },
    { status: { running: true, pid: 4242, port: 18789 }, opens: true },
  ];
  for (const c of cases) {
    status = c.status;
    const opened: string[] = [];
    const closed = { n: 0 };
    const l = link('ws://localhost:18789', opened, closed);
    const attempt = l.connect();
    if (c.opens) {
      await expect(attempt).rejects.toThrow('no network in this test');
      expect(opened).toEqual(['ws://localhost:18789']);
    } else {
      await expect(attempt).rejects.toThrow(LOCAL_GATEWAY_NOT_RUNNING_TEXT);
      expect(opened).toEqual([]);
      expect(closed.n).toBe(1);
    }
    expect(asked.at(-1)).toEqual({ cmd: 'get_local_openclaw_status', args: { port: 18789 } });
  }
});

test('the page client of the local gateway sends nothing to a listener that is not the app gateway', async () => {
  status = { running: false, pid: null, port: 18789 };
  const opened: string[] = [];
  const client = new OpenClawGatewayClient('ws://localhost:18789', 'gw-secret', {
    socketFactory: (u) => {
      opened.push(u);
      throw new Error('unexpected');
    },
    storage: null,
  });
  await expect(client.ensureConnected()).rejects.toThrow(LOCAL_GATEWAY_NOT_RUNNING_TEXT);
  expect(opened).toEqual([]);
  client.disconnect();
});

test('the app gateway on another port is checked on that port; a foreign listener is named in words', async () => {
  status = { running: false, pid: null, port: 18800, foreign_listener: 'Port 18800 is in use by another program (pid 77)' };
  const opened: string[] = [];
  const client = new OpenClawGatewayClient('ws://localhost:18800', 'gw-secret', {
    socketFactory: (u) => {
      opened.push(u);
      throw new Error('unexpected');
    },
    storage: null,
    localPort: 18800,
  });
  expect(client.url).toBe('ws://127.0.0.1:18800');
  const failure = await client.ensureConnected().catch((e) => e);
  expect(failure).toBeInstanceOf(ReasonError);
  expect(failure.reason).toEqual({
    key: 'agentStatus.foreignListener',
    params: { port: 18800, detail: 'Port 18800 is in use by another program (pid 77)' },
  });
  expect(asked.at(-1)).toEqual({ cmd: 'get_local_openclaw_status', args: { port: 18800 } });
  expect(opened).toEqual([]);
  client.disconnect();

  status = { running: true, pid: 5, port: 18800, foreign_listener: '' };
  const ok = new OpenClawGatewayClient('ws://127.0.0.1:18800', 'gw-secret', {
    socketFactory: (u) => {
      opened.push(u);
      throw new Error('no network in this test');
    },
    storage: null,
    localPort: 18800,
  });
  await expect(ok.ensureConnected()).rejects.toThrow('no network in this test');
  expect(opened).toEqual(['ws://127.0.0.1:18800']);
  ok.disconnect();
});

// The user's own OpenClaw on the default port: the app's gateway link (and
// the app's token) never goes there; a link the user named to that address
// (their own self-hosted gateway, their own token) does.
test('the user’s own OpenClaw on the default port is reached only by a link the user named', async () => {
  const own = 'Port 18789 is in use by another OpenClaw of this user (pid 4242), not the app\'s';
  status = { running: false, pid: null, port: 18789, foreign_listener: own, users_own_listener: true };
  const opened: string[] = [];
  const factory = (u: string) => {
    opened.push(u);
    throw new Error('no network in this test');
  };
  const apps = new OpenClawGatewayClient('ws://127.0.0.1:18789', 'the-apps-token', { socketFactory: factory, storage: null, localPort: 18789 });
  const refused = await apps.ensureConnected().catch((e) => e);
  expect(refused).toBeInstanceOf(ReasonError);
  expect(refused.reason).toEqual({ key: 'agentStatus.foreignListener', params: { port: 18789, detail: own } });
  expect(opened).toEqual([]);
  apps.disconnect();

  const named = new OpenClawGatewayClient('ws://127.0.0.1:18789', 'the-users-token', { socketFactory: factory, storage: null });
  await expect(named.ensureConnected()).rejects.toThrow('no network in this test');
  expect(opened).toEqual(['ws://127.0.0.1:18789']);
  named.disconnect();

  // Anybody else there: the named link does not go either.
  status = { running: false, pid: null, port: 18789, foreign_listener: 'Port 18789 is in use by another program (pid 77)', users_own_listener: false };
  const other = new OpenClawGatewayClient('ws://127.0.0.1:18789', 'the-users-token', { socketFactory: factory, storage: null });
  await expect(other.ensureConnected()).rejects.toBeInstanceOf(ReasonError);
  expect(opened).toEqual(['ws://127.0.0.1:18789']);
  other.disconnect();
});
