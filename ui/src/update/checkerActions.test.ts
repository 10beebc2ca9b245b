// The notice of a failed update check names the failure once, in the page's language.
import { onPrimary, type CheckerDeps } from './checkerActions';
import type { ChangelogEntry } from '../stores/changelogStore';

test.each([
  ['en', 'Update check failed: Host updates.example not found', 'The in-app update check failed: Host updates.example not found\n'],
  ['zh', 'Update check failed: Host updates.example not found', '应用内更新检查失败：Host updates.example not found\n'],
  ['en', 'feed unreachable', 'The in-app update check failed: feed unreachable\n'],
] as const)('%s: %s', async (lang, error, start) => {
  const notices: string[] = [];
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const deps: CheckerDeps = {
    updater: {
      check: async () => {
        throw new Error(error);
      },
      downloadAndInstall: async () => {},
      relaunch: async () => {},
    },
    ack: async () => {},
    clearLocalPending: () => {},
    openUrl: async () => {},
    alert: (text) => void notices.push(text),
    setUpdate: () => {},
    setCheckError: () => {},
    lang,
  };
  await onPrimary('pre', { version: '3.0.11' } as ChangelogEntry, deps);
  expect(notices).toHaveLength(1);
  expect(notices[0].startsWith(start)).toBe(true);
  vi.restoreAllMocks();
});
