// The server link's auto-connect: one reconnect mechanism, the link's
// ReconnectLoop. While the link is down exactly one timer waits, and each
// wait of 500 ms brings exactly one connect.
import { act, renderHook } from '@testing-library/react';

const connects: unknown[] = [];
vi.mock('../native/ipc', () => ({
  invoke: async (cmd: string, args: any) => {
    if (cmd === 'connect_server') {
      connects.push(args);
      throw 'Connection refused';
    }
    return false;
  },
  Channel: class {
    toJSON() {
      return {};
    }
    close() {}
  },
}));

import { useLinkInUse } from './useLinkInUse';
import { useNativeLink } from '../link/useNativeLink';
import { useAuthStore } from '../stores/authStore';
import { useSettingsStore } from '../stores/settingsStore';
import { memorySecretBackend, setSecretBackend } from '../secrets/backend';
import { whenSecretsHydrated } from '../secrets/status';

function mountLink() {
  return renderHook(() => {
    const ws = useNativeLink({ log: () => {} });
    return useLinkInUse({ settings: useSettingsStore(), auth: useAuthStore(), ws, appendPush: () => {} });
  });
}

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(async () => {
  setSecretBackend(memorySecretBackend());
  await whenSecretsHydrated();
  connects.length = 0;
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

test('a link that keeps failing: one timer waits, one connect per 500 ms', async () => {
  const { unmount } = mountLink();
  for (let round = 1; round <= 4; round++) {
    expect(vi.getTimerCount()).toBe(1);
    await wait(499);
    expect(connects).toHaveLength(round - 1);
    await wait(1);
    expect(connects).toHaveLength(round);
  }
  unmount();
  expect(vi.getTimerCount()).toBe(0);
  await wait(5000);
  expect(connects).toHaveLength(4);
});

test('a settings change while the link waits starts the 500 ms again, still with one timer', async () => {
  mountLink();
  await wait(300);
  act(() => useSettingsStore.setState({ agentId: 'another' }));
  // (the stored settings' write queues the storage event at 0 ms)
  await wait(0);
  expect(vi.getTimerCount()).toBe(1);
  await wait(499);
  expect(connects).toHaveLength(0);
  await wait(1);
  expect(connects).toHaveLength(1);
});
