import { invoke } from '../native/ipc';
import { logIgnored } from '../link/logToNative';

const ALLOWED = ['http:', 'https:', 'mailto:', 'tel:'];

/** True when the address may be handed to the system's default handler. */
export function isOpenableUrl(href: string | null | undefined): boolean {
  if (!href) return false;
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return false;
  }
  return ALLOWED.includes(url.protocol.toLowerCase());
}

/**
 * Opens an address with the system's default handler (never in the page).
 * Anything but http(s), mailto and tel is refused; failures are ignored.
 */
export function openExternal(href: string | null | undefined): void {
  if (!isOpenableUrl(href)) return;
  invoke('plugin:shell|open', { path: href!.trim() }).catch(logIgnored('Opening an address'));
}
