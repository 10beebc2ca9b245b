// Shows the changelog dialog for a pending entry and, once the user accepts
// an update, the update modal.
import { useMemo, useState } from 'react';
import { useChangelogStore } from '../stores/changelogStore';
import { useAuthStore } from '../stores/authStore';
import { openUrl } from '../util/openExternal';
import { AppUpdate, UpdaterApi, shellUpdater } from './appUpdater';
import { CheckerDeps, onOutsideClick, onPrimary, onSecondary } from './checkerActions';
import { pickDialog } from './pickDialog';
import { ChangelogDialog } from './ChangelogDialog';
import { UpdateModal } from './UpdateModal';
import { showNotice } from '../dialogs/appDialogs';
import { log } from '../link/logger';

export interface UpdateCheckerProps {
  serverUrl: string;
  currentVersion: string;
  locale: 'zh' | 'en';
}

export function UpdateChecker({ serverUrl, currentVersion, locale, api = shellUpdater }: UpdateCheckerProps & { api?: UpdaterApi }) {
  const pendingPre = useChangelogStore((s) => s.pendingPre);
  const pendingPost = useChangelogStore((s) => s.pendingPost);
  const token = useAuthStore((s) => s.authToken);
  const [update, setUpdate] = useState<AppUpdate | null>(null);
  const [forcedUpdate, setForcedUpdate] = useState(false);
  const [, setCheckError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const deps: CheckerDeps = useMemo(
    () => ({
      updater: api,
      ack: (version, mode, action) =>
        useChangelogStore.getState().ack({ serverUrl, token, version, mode, action, currentVersion }),
      clearLocalPending: () => useChangelogStore.getState().clearLocalPending(),
      openUrl,
      alert: (text) => showNotice(text),
      setUpdate,
      setCheckError,
      lang: locale,
    }),
    [api, serverUrl, token, currentVersion, locale],
  );

  const choice = pickDialog(update, { pendingPre, pendingPost });
  if (choice.kind === 'update') {
    return (
      <UpdateModal
        update={choice.update}
        forced={forcedUpdate}
        api={api}
        onClose={() => {
          api.release?.(choice.update).catch((e) => log.info('[UpdateChecker] release error:', e));
          setUpdate(null);
          useChangelogStore.getState().clearLocalPending();
        }}
      />
    );
  }
  if (choice.kind === 'none') return null;
  const { mode, entry } = choice;
  const run = (fn: () => Promise<void>) => {
    setBusy(true);
    fn()
      .catch((e) => log.info('[UpdateChecker] action error:', e))
      .finally(() => setBusy(false));
  };
  return (
    <ChangelogDialog
      mode={mode}
      entry={entry}
      lang={locale}
      busy={busy}
      onPrimary={() => {
        if (mode === 'pre') setForcedUpdate(entry.force_update === true);
        run(() => onPrimary(mode, entry, deps));
      }}
      onSecondary={() => run(() => onSecondary(mode, entry, deps))}
      onOutsideClick={() => onOutsideClick(entry, deps)}
    />
  );
}
