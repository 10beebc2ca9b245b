// The WebSocket surface the agent clients use (the browser's WebSocket in
// the app, the `ws` package's compatible class in tests) and its frames.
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
