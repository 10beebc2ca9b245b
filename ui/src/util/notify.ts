/** A system notification for a pushed message, only while the page is hidden; failures are ignored. */
export function notifyPush(content: string): void {
  try {
    if (typeof document === 'undefined' || !document.hidden) return;
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
    new Notification('欧霖', { body: content.slice(0, 200) });
  } catch {
    /* ignored */
  }
}
