// One WebSocket to an OpenClaw gateway: the challenge/connect handshake,
// requests with time limits, and event delivery. The page's gateway client
// and the OpenClaw bridge each drive one.
import { SOCKET_OPEN, SocketFactory, SocketLike, parseFrame } from './socket';
import { newUuid } from './uuid';
import { closeQuietly, openWithDeadline } from './linkPlumbing';

export const CLIENT_ID = 'gateway-client';
export const CLIENT_MODE = 'backend';
export const ROLE = 'operator';
export const SCOPES = ['operator.admin', 'operator.write'];
/** The gateway protocol this client speaks. */
export const PROTOCOL_VERSION = 3;

/** The `connect` parameters of this desktop client as an operator (token auth when there is a token). */
export function operatorConnectParams(token: string): Record<string, unknown> {
  return {
    minProtocol: PROTOCOL_VERSION,
    maxProtocol: PROTOCOL_VERSION,
    role: ROLE,
    scopes: SCOPES,
    auth: token ? { token } : {},
    client: { id: CLIENT_ID, platform: 'desktop', mode: CLIENT_MODE, version: '0.1.0' },
  };
}

export interface GatewayLinkOptions {
  url: string;
  socketFactory: SocketFactory;
  /** Parameters of the `connect` request for the challenge's nonce. */
  connectParams: (nonce: string | null) => Record<string, unknown>;
  /** Failure text for a refused handshake. */
  refusalText: (error: { code?: string; message?: string; details?: unknown } | undefined) => string;
  /** Failure text of a request still pending after the time limit. */
  requestTimeoutText: (method: string) => string;
  onEvent: (event: string, payload: Record<string, unknown>) => void;
  onConnected: () => void;
  /** The current socket closed (events of replaced sockets never arrive here). */
  onClosed: () => void;
  /** The handshake timer ran out (after the socket was closed). */
  onHandshakeTimeout?: () => void;
  handshakeTimeoutMs?: number;
  requestTimeoutMs?: number;
  /**
   * Runs before each connect: a text (or an error) refuses the peer (no socket is opened,
   * nothing is sent, and the link reports itself closed so its owner's
   * reconnects go on); null lets the connect go ahead.
   */
  checkPeer?: () => Promise<string | Error | null>;
}

interface PendingRequest {
  method: string;
  resolve: (payload: Record<string, unknown>) => void;
  reject: (e: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class GatewayLink {
  connected = false;
  private socket: SocketLike | null = null;
  private pending = new Map<string, PendingRequest>();
  private abortHandshake: ((e: Error) => void) | null = null;
  /** Counts connects and drops: a peer check that outlived its connect changes nothing. */
  private rounds = 0;

  constructor(private readonly opts: GatewayLinkOptions) {}

  isOpen(): boolean {
    return this.connected && this.socket !== null && this.socket.readyState === SOCKET_OPEN;
  }

  /** One connection attempt: resolves once the gateway accepted the handshake. */
  connect(): Promise<void> {
    const check = this.opts.checkPeer;
    if (!check) return this.open();
    this.dropSocket('Gateway connection closed');
    const round = this.rounds;
    return check().then((refusal) => {
      if (round !== this.rounds) throw new Error('Gateway connection closed during handshake');
      if (refusal !== null) {
        this.opts.onClosed();
        throw refusal instanceof Error ? refusal : new Error(refusal);
      }
      return this.open();
    });
  }

  private open(): Promise<void> {
    this.dropSocket('Gateway connection closed');
    const ws = this.opts.socketFactory(this.opts.url);
    this.socket = ws;
    const opening = openWithDeadline(ws, {
      deadlineMs: this.opts.handshakeTimeoutMs ?? 15000,
      timeoutText: 'Gateway connection timeout',
      onTimeout: () => this.opts.onHandshakeTimeout?.(),
      onSettled: () => {
        if (this.abortHandshake === abort) this.abortHandshake = null;
      },
    });
    const settle = opening.settle;
    const abort = (e: Error) => settle(e);
    this.abortHandshake = abort;

    ws.onmessage = (ev) => {
      if (ws !== this.socket) return;
      const frame = parseFrame(ev.data);
      if (!frame) return;
      const isEvent = frame.type === 'event' || (frame.type === undefined && typeof frame.event === 'string');
      if (isEvent) {
        const payload = frame.payload && typeof frame.payload === 'object' ? frame.payload : {};
        if (frame.event === 'connect.challenge') {
          if (opening.settled) return;
          const nonce = typeof payload.nonce === 'string' ? payload.nonce : null;
          this.sendFrame(ws, { type: 'req', id: newUuid(), method: 'connect', params: this.opts.connectParams(nonce) });
          return;
        }
        this.opts.onEvent(String(frame.event), payload);
        return;
      }
      if (frame.type !== 'res') return;
      if (!this.connected && !opening.settled) {
        // The first response settles the handshake, whatever its id.
        if (frame.ok) {
          this.connected = true;
          settle(null);
          this.opts.onConnected();
        } else {
          settle(new Error(this.opts.refusalText(frame.error)));
        }
        return;
      }
      const p = this.pending.get(frame.id);
      if (!p) return;
      this.pending.delete(frame.id);
      clearTimeout(p.timer);
      if (frame.ok) p.resolve(frame.payload && typeof frame.payload === 'object' ? frame.payload : {});
      else p.reject(new Error(frame.error?.message || 'Request failed'));
    };
    ws.onerror = () => {
      if (ws !== this.socket) return;
      settle(new Error('Gateway connection error'));
    };
    ws.onclose = () => {
      if (ws !== this.socket) return; // a replaced socket's close changes nothing
      this.connected = false;
      this.socket = null;
      this.failPending('Gateway connection closed');
      settle(new Error('Gateway connection closed during handshake'));
      this.opts.onClosed();
    };
    return opening.done;
  }

  request(method: string, params: Record<string, unknown>): Promise<Record<string, unknown>> {
    const ws = this.socket;
    if (!ws || ws.readyState !== SOCKET_OPEN) return Promise.reject(new Error('Gateway not connected'));
    const id = newUuid();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        if (!this.pending.delete(id)) return;
        reject(new Error(this.opts.requestTimeoutText(method)));
      }, this.opts.requestTimeoutMs ?? 120000);
      this.pending.set(id, { method, resolve, reject, timer });
      this.sendFrame(ws, { type: 'req', id, method, params });
    });
  }

  failPending(text: string): void {
    const all = [...this.pending.values()];
    this.pending.clear();
    for (const p of all) {
      clearTimeout(p.timer);
      p.reject(new Error(text));
    }
  }

  /** Closes and forgets the socket without reporting the close. */
  close(pendingText: string): void {
    this.dropSocket(pendingText);
  }

  private dropSocket(pendingText: string): void {
    this.rounds += 1;
    const old = this.socket;
    this.socket = null;
    const abort = this.abortHandshake;
    this.abortHandshake = null;
    abort?.(new Error('Gateway connection closed during handshake'));
    this.connected = false;
    this.failPending(pendingText);
    if (old) closeQuietly(old);
  }

  private sendFrame(ws: SocketLike, frame: unknown): void {
    try {
      ws.send(JSON.stringify(frame));
    } catch {
      /* the close handler reports a dead socket */
    }
  }
}
