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

/** The text of a command's error (the native side rejects with a plain text). */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}
