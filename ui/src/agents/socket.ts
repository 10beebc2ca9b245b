// The WebSocket surface the agent clients use: the browser's WebSocket in
// the app, the `ws` package's compatible class in tests.
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

export const SOCKET_OPEN = 1;

export const defaultSocketFactory: SocketFactory = (url) => new WebSocket(url) as unknown as SocketLike;

export function newUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // Fallback: version-4 layout from Math.random (only where randomUUID is missing).
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = (Math.random() * 16) | 0;
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

/** "http://" -> "ws://", "https://" -> "wss://". */
/** A received frame as an object, or null when it is not a JSON object. */
export function parseFrame(data: unknown): any | null {
  let frame: any;
  try {
    frame = JSON.parse(String(data));
  } catch {
    return null;
  }
  return frame && typeof frame === 'object' ? frame : null;
}

export function toWsAddress(url: string): string {
  if (url.startsWith('http://')) return 'ws://' + url.slice('http://'.length);
  if (url.startsWith('https://')) return 'wss://' + url.slice('https://'.length);
  return url;
}

export function stripTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

export function errorMessage(e: unknown, fallback: string): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return fallback;
}

/** Attachment line blocks before a chat message (gateway relays). */
export interface AgentAttachment {
  name: string;
  size: number;
  mimeType: string;
  url: string;
}

export function messageWithAttachments(text: string, attachments: AgentAttachment[] | undefined, urlPrefix = ''): string {
  if (!attachments || attachments.length === 0) return text;
  const blocks = attachments.map((a) => {
    const kb = (a.size / 1024).toFixed(1);
    const url = urlPrefix + a.url;
    if (typeof a.mimeType === 'string' && a.mimeType.startsWith('image/'))
      return `[用户发送了图片: ${a.name} (${kb}KB)]\n${url}`;
    return `[用户发送了文件: ${a.name} (${kb}KB, ${a.mimeType})]\n${url}`;
  });
  return blocks.join('\n') + '\n\n' + text;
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
