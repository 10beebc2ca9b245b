// Loopback peers for the agent tests (Node only): a fake OpenClaw gateway
// and a fake service bridge endpoint on 127.0.0.1, port 0.
import { AddressInfo } from 'node:net';
import WebSocket, { WebSocketServer } from 'ws';
import { SocketFactory, SocketLike } from '../agents/socket';

export const wsFactory: SocketFactory = (url) => new WebSocket(url) as unknown as SocketLike;

/** A socket factory that keeps every socket it opens, to count them and to see them closed. */
export function keptSockets(): { factory: SocketFactory; opened: WebSocket[]; allClosed: () => boolean } {
  const opened: WebSocket[] = [];
  return {
    factory: (url) => {
      const ws = new WebSocket(url);
      opened.push(ws);
      return ws as unknown as SocketLike;
    },
    opened,
    // ws sets CLOSED just before it emits 'close', so once this holds the
    // owner's close handlers have run.
    allClosed: () => opened.every((ws) => ws.readyState === WebSocket.CLOSED),
  };
}

export interface Peer {
  url: string;
  server: WebSocketServer;
  sockets: WebSocket[];
  frames: any[];
  waitFrame(pred: (f: any) => boolean, timeoutMs?: number): Promise<any>;
  close(): Promise<void>;
}

export async function startPeer(onFrame: (ws: WebSocket, frame: any, peer: Peer) => void, onConnection?: (ws: WebSocket) => void): Promise<Peer> {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((r) => server.once('listening', () => r()));
  const waiters: { pred: (f: any) => boolean; resolve: (f: any) => void }[] = [];
  const peer: Peer = {
    url: `ws://127.0.0.1:${(server.address() as AddressInfo).port}`,
    server,
    sockets: [],
    frames: [],
    waitFrame(pred, timeoutMs = 3000) {
      const found = peer.frames.find(pred);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('frame not seen')), timeoutMs);
        waiters.push({ pred, resolve: (f) => (clearTimeout(t), resolve(f)) });
      });
    },
    close() {
      for (const s of peer.sockets) s.terminate();
      return new Promise((r) => server.close(() => r()));
    },
  };
  server.on('connection', (ws) => {
    peer.sockets.push(ws);
    ws.on('message', (data) => {
      let frame: any;
      try {
        frame = JSON.parse(String(data));
      } catch {
        return;
      }
      peer.frames.push(frame);
      for (let i = waiters.length - 1; i >= 0; i--)
        if (waiters[i].pred(frame)) {
          waiters[i].resolve(frame);
          waiters.splice(i, 1);
        }
      onFrame(ws, frame, peer);
    });
    onConnection?.(ws);
  });
  return peer;
}

/** A gateway: sends the challenge, accepts (or refuses) connect, answers other methods via `methods`. */
export function gatewayPeer(opts: {
  nonce?: string | null;
  refuse?: { code: string; message?: string; details?: unknown };
  /** After a refusal, close the socket as a real gateway does (1002 / 1008). */
  closeOnRefuse?: number;
  noChallenge?: boolean;
  methods?: Record<string, (params: any, ws: WebSocket, id: string) => unknown | undefined>;
}): Promise<Peer> {
  return startPeer(
    (ws, frame) => {
      if (frame.type !== 'req') return;
      if (frame.method === 'connect') {
        if (opts.refuse) {
          ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: false, error: opts.refuse }));
          if (opts.closeOnRefuse) ws.close(opts.closeOnRefuse, opts.refuse.message);
        } else ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: true, payload: {} }));
        return;
      }
      const handler = opts.methods?.[frame.method];
      if (!handler) return;
      const result = handler(frame.params, ws, frame.id);
      if (result !== undefined) ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: true, payload: result }));
    },
    (ws) => {
      if (opts.noChallenge) return;
      const payload: Record<string, unknown> = {};
      if (opts.nonce !== undefined && opts.nonce !== null) payload.nonce = opts.nonce;
      ws.send(JSON.stringify({ type: 'event', event: 'connect.challenge', payload }));
    },
  );
}

export function sendEvent(ws: WebSocket, event: string, payload: unknown): void {
  ws.send(JSON.stringify({ type: 'event', event, payload }));
}

export class MemoryStorage {
  map = new Map<string, string>();
  writes = 0;
  getItem(k: string) {
    return this.map.has(k) ? (this.map.get(k) as string) : null;
  }
  setItem(k: string, v: string) {
    this.writes++;
    this.map.set(k, v);
  }
}

export function tick(ms = 20): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

/** Waits for `cond` using setImmediate (works while timers are faked). */
export async function until(cond: () => boolean, maxMs = 3000): Promise<void> {
  const start = Date.now();
  while (!cond()) {
    if (Date.now() - start > maxMs) throw new Error('condition not met in time');
    await new Promise((r) => setImmediate(r));
  }
}
