// Start of a root-view test: English settings with an unreachable server,
// today's greeting already seen, fake timers, a quiet console log, and a fake
// native bridge whose connect_server succeeds.
import { cleanup } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { LAST_GREETING_KEY } from '../stores/keys';
import { todayDate } from '../util/days';

export function prepareRootView(): FakeBridge {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  localStorage.clear();
  localStorage.setItem('kestrum-settings', JSON.stringify({ state: { locale: 'en', serverUrl: 'ws://127.0.0.1:9/ws' }, version: 11 }));
  localStorage.setItem(LAST_GREETING_KEY, todayDate());
  vi.spyOn(console, 'log').mockImplementation(() => {});
  // In the app: the logger's lines also go to the native log.
  document.documentElement.dataset.kestrumBridge = 'ready';
  return installFakeBridge({
    connect_server: () => ({ session_id: 'abcdef123456', device_id: 'd', skills: [] }),
  });
}

export function endRootView(bridge: FakeBridge): void {
  cleanup();
  delete document.documentElement.dataset.kestrumBridge;
  bridge.off();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
}
