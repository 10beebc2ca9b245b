import { DEFAULT_SERVER_URL } from '../config';

/**
 * A WebSocket address as the HTTP address of the same place, the page's one
 * way: a leading "ws" becomes "http" (so "wss" becomes "https"). (The native
 * link derives the server's base by its own rule, `http_base_from_ws_url`.)
 */
export function httpAddress(wsUrl: string): string {
  return wsUrl.startsWith('ws') ? 'http' + wsUrl.slice(2) : wsUrl;
}

/** The server's HTTP base: its HTTP address with a trailing "/ws" removed. */
export function httpBase(wsUrl: string): string {
  const u = httpAddress(wsUrl);
  return u.endsWith('/ws') ? u.slice(0, -3) : u;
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
