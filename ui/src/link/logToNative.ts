import { invoke } from '../native/ipc';

/** Sends one line to the native log ("[Frontend] ..."); never waits, failures are ignored. */
export function logToNative(text: string): void {
  try {
    // The log is the last place a failure could be told to: a failed log
    // line has nowhere else to go.
    invoke('frontend_log', { msg: text }).catch(() => {});
  } catch {
    /* ignored */
  }
}

/** A rejection handler for a step whose failure changes nothing for the
 *  user: the failure still goes to the native log ("<what> failed: <error>"). */
export function logIgnored(what: string): (e: unknown) => void {
  return (e) => logToNative(`${what} failed: ${errorText(e)}`);
}

/** The text of a command's error (the native side rejects with a plain text). */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}
