import { act, fireEvent, render, screen } from '@testing-library/react';
import { useChangelogStore } from '../stores/changelogStore';
import { useSettingsStore } from '../stores/settingsStore';
import type { UpdaterApi } from './appUpdater';
import { UpdateChecker } from './UpdateChecker';

const entry = { version: '3.0.11', force_update: false, changelog: { en: ['Faster', { title: 'Safer', detail: 'signed' }], zh: [] }, tarvel_message: { en: 'Hi there' } };

beforeEach(() => {
  useSettingsStore.getState().setLocale('en');
  useChangelogStore.setState({ pendingPre: entry, pendingPost: entry, hasUnseen: true, ack: async () => {} });
});

test('"Update Now" runs the update modal to done and restarts', async () => {
  vi.useFakeTimers();
  let relaunched = 0;
  let finish!: () => void;
  const api: UpdaterApi = {
    check: async () => ({ available: true, rid: 7, version: '3.0.11' }),
    downloadAndInstall: (_u, on) =>
      new Promise<void>((resolve) => {
        on({ event: 'Started', data: { contentLength: 2048 } });
        on({ event: 'Progress', data: { chunkLength: 1024 } });
        finish = () => {
          on({ event: 'Finished' });
          resolve();
        };
      }),
    relaunch: async () => void relaunched++,
  };
  render(<UpdateChecker serverUrl="ws://x/ws" currentVersion="3.0.10" locale="en" api={api} />);
  expect(screen.getByText('New Version Available')).toBeTruthy();
  expect(screen.getByText('Hi there')).toBeTruthy();
  expect(screen.getByText('signed')).toBeTruthy();
  await act(async () => {
    fireEvent.click(screen.getByText('Update Now'));
  });
  expect(screen.getByText('Downloading 50%')).toBeTruthy();
  expect(screen.getByText('1.0 KB / 2.0 KB')).toBeTruthy();
  await act(async () => finish());
  expect(screen.getByText('Update complete — restarting')).toBeTruthy();
  await act(async () => {
    vi.advanceTimersByTime(600);
  });
  expect(relaunched).toBe(1);
  vi.useRealTimers();
});

test('a forced entry has no secondary button and ignores outside clicks; "Later" hides', async () => {
  useChangelogStore.setState({ pendingPre: { ...entry, force_update: true }, pendingPost: null });
  const api = { check: async () => null, downloadAndInstall: async () => {}, relaunch: async () => {} };
  const { container, rerender } = render(<UpdateChecker serverUrl="ws://x/ws" currentVersion="3.0.10" locale="zh" api={api} />);
  expect(screen.getByText('建议立即更新')).toBeTruthy();
  expect(screen.queryByText('稍后')).toBeNull();
  fireEvent.click(container.querySelector('.changelog-overlay')!);
  expect(screen.getByText('欧霖有新版本啦')).toBeTruthy();

  useChangelogStore.setState({ pendingPre: entry, pendingPost: entry });
  rerender(<UpdateChecker serverUrl="ws://x/ws" currentVersion="3.0.10" locale="en" api={api} />);
  await act(async () => {
    fireEvent.click(screen.getByText('Later'));
  });
  expect(container.querySelector('.changelog-overlay')).toBeNull();
});

test('a failed update check is told in the app’s own dialog, then the download page opens', async () => {
  const h = await import('../test/fakeBridge');
  const bridge = h.installFakeBridge({ open_url: () => null });
  const { DialogHost } = await import('../dialogs/DialogHost');
  const builtin = vi.spyOn(window, 'alert');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const api: UpdaterApi = {
    check: async () => {
      throw new Error('feed "desktop-shell" unreachable');
    },
    downloadAndInstall: async () => {},
    relaunch: async () => {},
  };
  render(
    <>
      <UpdateChecker serverUrl="ws://x/ws" currentVersion="3.0.10" locale="en" api={api} />
      <DialogHost />
    </>,
  );
  await act(async () => {
    fireEvent.click(screen.getByText('Update Now'));
  });
  const text = document.querySelector('.app-dialog-text')!.textContent;
  expect(text).toBe('The in-app update check failed: feed "desktop-shell" unreachable\nThe download page of the web site will open instead.');
  expect(bridge.callsOf('open_url')).toHaveLength(0);
  await act(async () => {
    fireEvent.keyDown(document.querySelector('.app-dialog-primary')!, { key: 'Enter' });
  });
  await act(async () => {});
  expect(document.querySelector('.app-dialog')).toBeNull();
  expect(bridge.callsOf('open_url')).toHaveLength(1);
  expect(builtin).not.toHaveBeenCalled();
  bridge.off();
  vi.restoreAllMocks();
});

test('closing the update modal after a failure releases the held update', async () => {
  const released: number[] = [];
  const api: UpdaterApi = {
    check: async () => ({ available: true, rid: 9, version: '3.0.11' }),
    downloadAndInstall: async () => {
      throw new Error('network down');
    },
    relaunch: async () => {},
    release: async (u) => void released.push(u.rid),
  };
  render(<UpdateChecker serverUrl="ws://x/ws" currentVersion="3.0.10" locale="en" api={api} />);
  await act(async () => {
    fireEvent.click(screen.getByText('Update Now'));
  });
  expect(released).toEqual([]);
  await act(async () => {
    fireEvent.click(screen.getByText('Close'));
  });
  expect(released).toEqual([9]);
  expect(screen.queryByRole('dialog')).toBeNull();
});
