import { DEFAULT_SERVER_URL } from '../config';

/** The server's HTTP base: leading "ws" -> "http" ("wss" -> "https"), trailing "/ws" removed. */
export function httpBase(wsUrl: string): string {
  let u = wsUrl;
  if (u.startsWith('ws')) u = 'http' + u.slice(2);
  if (u.endsWith('/ws')) u = u.slice(0, -3);
  return u;
}

/** Used by the input box when no server address is known. */
export const DEFAULT_HTTP_BASE = httpBase(DEFAULT_SERVER_URL);

/** The service's own origin (scheme, host and port) for a link address; null when it has none. */
export function serviceOrigin(wsUrl: string): string | null {
  try {
    const origin = new URL(httpBase(wsUrl)).origin;
    return origin === 'null' ? null : origin;
  } catch {
    return null;
  }
}
