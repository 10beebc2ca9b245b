// A bridge's own WebSocket to the service's server: registration as a
// bridge, the server's bridge requests, and a reconnect 5 s after a loss.
// Frames use the envelope {id, type, timestamp, payload}.
import { SOCKET_OPEN, SocketFactory, SocketLike, parseFrame } from './socket';
import { newUuid } from './uuid';
import { ReconnectLoop, closeQuietly, openWithDeadline } from './linkPlumbing';
import { log, logIgnored } from '../link/logger';

export interface BridgeServerOptions {
  url: string;
  socketFactory: SocketFactory;
  logPrefix: string; // "[Bridge] " or "[CoPaw Bridge] "
  registerPayload: () => Record<string, unknown>;
  onRegistered: () => void;
  onChatRequest: (payload: Record<string, unknown>) => void;
  onSkillListRequest: (payload: Record<string, unknown>) => void;
  /** Connection state or error changed. */
  onChange: () => void;
  timeoutMs?: number;
  reconnectDelayMs?: number;
}

export function envelope(type: string, payload: unknown): string {
  return JSON.stringify({ id: newUuid(), type, timestamp: Date.now(), payload });
}

export class BridgeServerLink {
  connected = false;
  bridgeId: string | null = null;
  error: string | null = null;
  private socket: SocketLike | null = null;
  // The server link reconnects after every loss: no refusal stops it.
  private readonly reconnect: ReconnectLoop;

  constructor(private readonly opts: BridgeServerOptions) {
    this.reconnect = new ReconnectLoop({
      delayMs: opts.reconnectDelayMs ?? 5000,
      maxRefusals: null,
      restartWaiting: false,
      onWaiting: () => log.info(opts.logPrefix + 'Server reconnecting in 5s...'),
      connect: () => void this.connect().catch(logIgnored(opts.logPrefix + 'Server reconnecting')),
    });
  }

  send(type: string, payload: unknown): void {
    const ws = this.socket;
    if (!ws || ws.readyState !== SOCKET_OPEN) return;
    try {
      ws.send(envelope(type, payload));
    } catch {
      /* dropped */
    }
  }

  connect(): Promise<void> {
    this.closeSocket();
    const ws = this.opts.socketFactory(this.opts.url);
    this.socket = ws;
    const p = this.opts.logPrefix;
    const opening = openWithDeadline(ws, {
      deadlineMs: this.opts.timeoutMs ?? 15000,
      timeoutText: 'Server connection timeout',
      replaced: () => (ws !== this.socket ? 'Server connection closed' : null),
      onTimeout: () => this.reconnect.schedule(),
    });
    const settle = opening.settle;
    ws.onopen = () => {
      if (ws !== this.socket) return;
      this.send('bridge.register', this.opts.registerPayload());
    };
    ws.onmessage = (ev) => {
      if (ws !== this.socket) return;
      const frame = parseFrame(ev.data);
      if (!frame) return;
      const payload = frame.payload && typeof frame.payload === 'object' ? frame.payload : {};
      switch (frame.type) {
        case 'bridge.registered':
          this.connected = true;
          this.bridgeId = typeof payload.bridgeId === 'string' ? payload.bridgeId : String(payload.bridgeId ?? '');
          this.error = null;
          log.info(p + 'Registered with server: bridgeId=' + this.bridgeId);
          this.opts.onChange();
          this.opts.onRegistered();
          settle(null);
          break;
        case 'bridge.chat.request':
          // Requests count only once the server has registered this bridge.
          if (this.connected) this.opts.onChatRequest(payload);
          break;
        case 'bridge.skill.list.request':
          if (this.connected) this.opts.onSkillListRequest(payload);
          break;
        case 'error': {
          const message = typeof payload.message === 'string' && payload.message ? payload.message : 'Server error';
          log.info(p + 'Server error: ' + message);
          if (!opening.settled) {
            this.error = message;
            this.opts.onChange();
            settle(new Error(message));
          }
          break;
        }
        default:
          break;
      }
    };
    ws.onerror = () => {
      if (ws !== this.socket) return;
      settle(new Error('Server connection error'));
    };
    ws.onclose = () => {
      if (ws !== this.socket) return;
      this.socket = null;
      this.connected = false;
      this.bridgeId = null;
      this.opts.onChange();
      settle(new Error('Server connection closed'));
      this.reconnect.schedule();
    };
    return opening.done;
  }

  stop(): void {
    this.reconnect.stop();
    this.closeSocket();
  }

  private closeSocket(): void {
    const old = this.socket;
    this.socket = null;
    this.connected = false;
    this.bridgeId = null;
    if (old) closeQuietly(old);
  }
}
