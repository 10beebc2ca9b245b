// The addresses of the agent links: http to ws, no trailing slashes, and
// the loopback address pinned and its port read.

/** "http://" -> "ws://", "https://" -> "wss://". */
export function toWsAddress(url: string): string {
  if (url.startsWith('http://')) return 'ws://' + url.slice('http://'.length);
  if (url.startsWith('https://')) return 'wss://' + url.slice('https://'.length);
  return url;
}

export function stripTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

/**
 * A WebSocket address on this computer named by `localhost` written with
 * 127.0.0.1 instead: the name may resolve to ::1 first, where another local
 * user can listen before the gateway does.
 */
export function pinLoopback(url: string): string {
  return url.replace(/^(wss?:\/\/)localhost(?=[:/]|$)/i, '$1127.0.0.1');
}

/** The port of a WebSocket address on 127.0.0.1 (or `localhost`), else null. */
export function loopbackPort(url: string): number | null {
  const m = /^wss?:\/\/(?:127\.0\.0\.1|localhost):(\d{1,5})(?:\/|$)/i.exec(url);
  if (!m) return null;
  const port = Number(m[1]);
  return port > 0 && port < 65536 ? port : null;
}
