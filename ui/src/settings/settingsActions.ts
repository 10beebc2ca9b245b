// The settings view's work apart from drawing: sign-out, the personalization
// switch against the service, and the problem report.
import { ServiceError, refusalOf, serviceJson } from '../service/client';

export const AGENT_MODES = ['openclaw', 'copaw', 'agent'];

/** The mode the view shows: agent modes of earlier versions show as "builtin". */
export function shownMode(mode: string): string {
  return AGENT_MODES.includes(mode) ? 'builtin' : mode;
}

export interface SignOutDeps {
  stopLocalOpenclaw: () => Promise<unknown>;
  logout: () => void;
  setLocalOpenclawInstalled: (v: boolean) => void;
  setLocalAgentInstalled: (v: boolean) => void;
}

export async function signOut(d: SignOutDeps): Promise<void> {
  try {
    await d.stopLocalOpenclaw();
  } catch {
    /* the local gateway may not be running */
  }
  d.logout();
  d.setLocalOpenclawInstalled(false);
  d.setLocalAgentInstalled(false);
}

const PERSONALIZATION = '/api/user/settings/personalization';

// These calls are the page's own (its fetch, not the native side), with the
// sign-in token; their answers are read as JSON whatever the status.

/** Reads the switch from the service; null when the answer is not usable. */
export async function readPersonalization(serverUrl: string, token: string): Promise<boolean | null> {
  try {
    const v = await serviceJson(serverUrl, PERSONALIZATION, { method: 'GET', token, byPage: true });
    return v && v.ok && typeof v.enabled === 'boolean' ? v.enabled : null;
  } catch {
    return null;
  }
}

export interface PersonalizationDeps {
  serverUrl: string;
  token: string;
  current: boolean;
  store: (v: boolean) => void;
  setBusy: (v: boolean) => void;
  setError: (text: string | null) => void;
  t: (key: string) => string;
}

/** Stores the new value at once and writes it; puts the old one back on failure. */
export async function changePersonalization(enabled: boolean, d: PersonalizationDeps): Promise<void> {
  d.setError(null);
  if (!d.token) {
    d.setError(d.t('settings.personalizationLoginPromptMsg'));
    return;
  }
  const previous = d.current;
  d.store(enabled);
  d.setBusy(true);
  try {
    const v = await serviceJson(d.serverUrl, PERSONALIZATION, { method: 'PUT', body: { enabled }, token: d.token, byPage: true });
    // A refusal without a reason shows the translated failure text.
    if (!v || !v.ok) throw new ServiceError('refused', refusalOf(v));
  } catch (e) {
    d.store(previous);
    const message = e instanceof Error ? e.message : '';
    d.setError(message || d.t('settings.personalizationFailMsg'));
  } finally {
    d.setBusy(false);
  }
}

export const MAX_DESCRIPTION = 2000;
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The report body, or the translation key of the first problem. */
export function complaintBody(
  description: string,
  email: string,
  token: string,
): { body: { description: string; reporter_email?: string } } | { errorKey: string } {
  const d = description.trim();
  if (!d) return { errorKey: 'complaint.errorDescriptionRequired' };
  const e = email.trim();
  if (e && !EMAIL_RE.test(e)) return { errorKey: 'complaint.errorInvalidEmail' };
  if (!token) return { errorKey: 'complaint.errorLoginRequired' };
  return { body: e ? { description: d, reporter_email: e } : { description: d } };
}

/** Sends the report: {ok:true, message} or {ok:false, error} (texts ready to show). */
export async function submitComplaint(
  serverUrl: string,
  token: string,
  body: { description: string; reporter_email?: string },
  t: (key: string) => string,
): Promise<{ ok: true; message: string } | { ok: false; error: string }> {
  try {
    const v = await serviceJson(serverUrl, '/api/safety/complaint', { method: 'POST', body, token, byPage: true });
    if (v && v.ok) return { ok: true, message: (typeof v.message === 'string' && v.message) || t('complaint.successMessage') };
    return { ok: false, error: (v && typeof v.error === 'string' && v.error) || t('complaint.errorGeneric') };
  } catch (e) {
    const message = e instanceof Error ? e.message : '';
    return { ok: false, error: message || t('complaint.errorNetwork') };
  }
}
