import { translate } from '../i18n';
import { useSettingsStore } from '../stores/settingsStore';
/** A system notification for a pushed message, only while the page is hidden; failures are ignored. */
export function notifyPush(content: string): void {
  try {
    if (typeof document === 'undefined' || !document.hidden) return;
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
    new Notification(translate(useSettingsStore.getState().locale, 'sidebar.appName'), { body: content.slice(0, 200) });
  } catch {
    /* ignored */
  }
}
