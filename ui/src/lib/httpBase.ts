/** HTTP base of the service from its stored WebSocket address. */
export function httpBaseFromWs(wsUrl: string): string {
  let base = wsUrl.replace(/^ws/, 'http');
  if (base.endsWith('/ws')) base = base.slice(0, -3);
  return base;
}

/** Used by the input box when no server address is known. */
export const DEFAULT_HTTP_BASE = 'http://localhost:3100';
