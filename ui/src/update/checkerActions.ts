// What the update checker does when the user answers the changelog dialog.
import type { ChangelogEntry } from '../stores/changelogStore';
import { AppUpdate, UpdaterApi, errorText } from './appUpdater';
import { DOWNLOAD_PAGE_URL, sitePage } from '../config';
import { log, logIgnored } from '../link/logger';
import { translate } from '../i18n';

export interface CheckerDeps {
  updater: UpdaterApi;
  ack: (version: string, mode: 'pre' | 'post', action?: string) => Promise<void>;
  clearLocalPending: () => void;
  openUrl: (url: string) => Promise<unknown>;
  /** Shows a notice; settles when the user has closed it. */
  alert: (text: string) => Promise<void> | void;
  setUpdate: (u: AppUpdate) => void;
  /** The error of the last check (kept for the dialog). */
  setCheckError: (text: string | null) => void;
  lang: 'zh' | 'en';
}

/** Asks the shell's updater; answers the update or null, keeping a failure's message. */
export async function checkForUpdate(deps: CheckerDeps): Promise<{ update: AppUpdate | null; error: string | null }> {
  deps.setCheckError(null);
  try {
    return { update: await deps.updater.check(), error: null };
  } catch (e) {
    const text = errorText(e);
    deps.setCheckError(text);
    log.info('[UpdateChecker] check error:', text);
    return { update: null, error: text };
  }
}

export async function onPrimary(mode: 'pre' | 'post', entry: ChangelogEntry, deps: CheckerDeps): Promise<void> {
  if (mode === 'post') {
    await deps.ack(entry.version, 'post', 'dismissed');
    return;
  }
  const { update, error } = await checkForUpdate(deps);
  if (update && update.available) {
    deps.setUpdate(update);
  } else if (error !== null) {
    // The download page opens once the user has read why. The notice says
    // itself that the check failed: the updater's own words for it go.
    const reason = error.replace(/^\s*update check failed\s*[:：]\s*/i, '');
    await deps.alert(
      translate(deps.lang, 'appUpdate.checkFailedOpenSite', { reason }),
    );
    await deps.openUrl(DOWNLOAD_PAGE_URL).catch(logIgnored('Opening the download page'));
  }
  await deps.ack(entry.version, 'pre', 'triggered_update');
}

export async function onSecondary(mode: 'pre' | 'post', entry: ChangelogEntry, deps: CheckerDeps): Promise<void> {
  if (mode === 'pre') {
    deps.clearLocalPending();
    return;
  }
  await deps.openUrl(sitePage(deps.lang, 'changelog')).catch(logIgnored('Opening the changelog'));
  await deps.ack(entry.version, 'post', 'clicked_detail');
}

export function onOutsideClick(entry: ChangelogEntry, deps: Pick<CheckerDeps, 'clearLocalPending'>): void {
  if (!entry.force_update) deps.clearLocalPending();
}
