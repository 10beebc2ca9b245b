// The page's one logger. A line goes to the web engine's console as before
// and also to the native log (`logToNative`), so what the page logs is in
// the app's log too. Lines keep their bracketed tags ("[Storage] ...").
import { errorText, logToNative } from './logToNative';

type Level = 'info' | 'warn' | 'error';

function lineOf(parts: unknown[]): string {
  return parts
    .map((p) => (typeof p === 'string' ? p : p instanceof Error || (p && typeof p === 'object' && 'message' in p) ? errorText(p) : safeJson(p)))
    .join(' ');
}

function safeJson(v: unknown): string {
  try {
    const s = JSON.stringify(v);
    return s === undefined ? String(v) : s;
  } catch {
    return String(v);
  }
}

// Outside the app (a page test without a bridge) there is no native log and
// nothing is forwarded. The mark is the one `isNative` (native/ipc.ts) reads;
// it is read here directly because page tests stand in for native/ipc.ts
// with only the commands they need.
function inApp(): boolean {
  return typeof document !== 'undefined' && document.documentElement.dataset.kestrumBridge === 'ready';
}

function write(level: Level, parts: unknown[]): void {
  // eslint-disable-next-line no-console -- the one place the page writes to the console
  (level === 'info' ? console.log : level === 'warn' ? console.warn : console.error)(...parts);
  if (inApp()) logToNative(level === 'info' ? lineOf(parts) : `${level}: ${lineOf(parts)}`);
}

export const log = {
  info: (...parts: unknown[]) => write('info', parts),
  warn: (...parts: unknown[]) => write('warn', parts),
  error: (...parts: unknown[]) => write('error', parts),
};

/** A rejection handler for a step whose failure changes nothing for the
 *  user: the failure is still logged ("<what> failed: <error>"). */
export function logIgnored(what: string): (e: unknown) => void {
  return (e) => log.info(`${what} failed: ${errorText(e)}`);
}
