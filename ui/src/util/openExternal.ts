import { invoke } from '../native/ipc';
import { showNotice } from '../dialogs/appDialogs';
import { translate } from '../i18n';
import { useSettingsStore } from '../stores/settingsStore';
import { log } from '../link/logger';

const ALLOWED = ['http:', 'https:', 'mailto:', 'tel:'];

/** The only parameters a `mailto:` address keeps; others (attach, …) are dropped. */
const MAILTO_PARAMS = ['subject', 'body', 'cc', 'bcc'];

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/**
 * A `mailto:` address with only its recipients and the subject, body, cc
 * and bcc parameters: anything else (an attachment, a second "to") is
 * dropped, and so is a fragment.
 */
export function safeMailto(href: string): string {
  const hash = href.indexOf('#');
  const text = hash < 0 ? href : href.slice(0, hash);
  const q = text.indexOf('?');
  let to = q < 0 ? text : text.slice(0, q);
  // A "?" hidden in the recipients by percent-encoding would start
  // parameters of its own once the mail program decodes it.
  const hidden = to.search(/%3f/i);
  if (hidden >= 0) to = to.slice(0, hidden);
  if (q < 0) return to;
  const kept = text
    .slice(q + 1)
    .split('&')
    .filter((pair) => MAILTO_PARAMS.includes(decoded(pair.split('=')[0]).trim().toLowerCase()));
  return kept.length ? `${to}?${kept.join('&')}` : to;
}

/**
 * The address a link really opens: the trimmed address, a `mailto:` one
 * without the parameters it may not pass on; null when the system may not
 * be handed it (anything but http(s), mailto and tel).
 */
export function outgoingAddress(href: string | null | undefined): string | null {
  if (!href) return null;
  const text = href.trim();
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const scheme = url.protocol.toLowerCase();
  if (!ALLOWED.includes(scheme)) return null;
  return scheme === 'mailto:' ? safeMailto(text) : text;
}

/** The words of a failed call, whatever it threw. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

/** Tells the user that an address could not be opened, and why. */
function sayNotOpened(url: string, e: unknown): void {
  log.error('[Open] Failed:', url, e);
  void showNotice(translate(useSettingsStore.getState().locale, 'dialog.openFailed', { url, error: errorText(e) }));
}

/**
 * Opens an address with the system's default handler (never in the page).
 * Anything but http(s), mailto and tel is refused, `mailto:` parameters other
 * than subject, body, cc and bcc are dropped; a failure is shown to the user.
 */
export function openExternal(href: string | null | undefined): void {
  const address = outgoingAddress(href);
  if (address === null) return;
  invoke('plugin:shell|open', { path: address }).catch((e: unknown) => sayNotOpened(address, e));
}

/**
 * Opens one of the app's own addresses (legal pages, the web site) with the
 * system; settles once it is handed over or the failure has been shown.
 */
export function openUrl(url: string): Promise<void> {
  return invoke('open_url', { url }).then(
    () => undefined,
    (e: unknown) => sayNotOpened(url, e),
  );
}
