// Which dialog the update checker shows.
import type { ChangelogEntry } from '../stores/changelogStore';
import type { AppUpdate } from './appUpdater';

export type DialogChoice =
  | { kind: 'update'; update: AppUpdate }
  | { kind: 'changelog'; mode: 'pre' | 'post'; entry: ChangelogEntry }
  | { kind: 'none' };

export function pickDialog(
  update: AppUpdate | null,
  s: { pendingPre: ChangelogEntry | null; pendingPost: ChangelogEntry | null },
): DialogChoice {
  if (update) return { kind: 'update', update };
  if (s.pendingPre) return { kind: 'changelog', mode: 'pre', entry: s.pendingPre };
  if (s.pendingPost) return { kind: 'changelog', mode: 'post', entry: s.pendingPost };
  return { kind: 'none' };
}
