// The page's direct client of an OpenClaw gateway: handshake (signed device,
// with the token when there is one), chat with streamed deltas, skills,
// pushed messages of other sessions, and a reconnect 5 s after the socket
// closes, until the gateway has refused the handshake a few times in a row.
import type { KeyValueStorage } from './deviceIdentity';
import { SignedOperator } from './signedOperator';
import { localGatewayCheck } from './localGateway';
import { ChatSessions, runChatTurn } from './gatewayChat';
import { GatewayLink, PROTOCOL_VERSION } from './gatewayLink';
import { AgentAttachment, messageWithAttachments } from './attachments';
import { SocketFactory, defaultSocketFactory } from './socket';
import { errorMessage } from './errorMessage';
import { pinLoopback, stripTrailingSlashes, toWsAddress } from './linkAddress';
import { ReconnectLoop } from './linkPlumbing';
import { log, logIgnored } from '../link/logger';

export const NOT_PAIRED_TEXT =
  'Device not yet paired. Please approve this device in the OpenClaw Control UI or Telegram bot, then retry.';

/** Refusals in a row after which the client stops reconnecting by itself. */
export const MAX_AUTO_RETRIED_REFUSALS = 3;

/** The status text of a refused handshake: the gateway's own reason. */
export function refusalStatusText(error: { code?: string; message?: string; details?: unknown } | undefined): string {
  if (error?.code === 'NOT_PAIRED') return NOT_PAIRED_TEXT;
  // The peer's JSON decides the types: only a non-empty text is shown as it is.
  const message: unknown = error?.message;
  const reason = typeof message === 'string' && message !== '' ? message : 'Gateway connect failed';
  const expected = (error?.details as { expectedProtocol?: unknown } | undefined)?.expectedProtocol;
  if (typeof expected === 'number')
    return `${reason} (the gateway speaks protocol ${expected}; this app speaks ${PROTOCOL_VERSION})`;
  return reason;
}

export interface ToolEvent {
  phase: unknown;
  name: unknown;
  args: unknown;
  result: unknown;
}

export interface ChatCallbacks {
  onChunk: (delta: string) => void;
  onDone: (fullText: string) => void;
  onError: (text: string) => void;
}

export interface ChatOptions {
  signal?: AbortSignal;
  attachments?: AgentAttachment[];
  onToolEvent?: (e: ToolEvent) => void;
}

export interface GatewaySkill {
  name: unknown;
  description: unknown;
  emoji: unknown;
  eligible: unknown;
  disabled: unknown;
  source: unknown;
}

export interface GatewayClientOptions {
  socketFactory?: SocketFactory;
  storage?: KeyValueStorage | null;
  now?: () => number;
  handshakeTimeoutMs?: number;
  requestTimeoutMs?: number;
  reconnectDelayMs?: number;
  /** The address is the app's own local gateway on this port (checked before each connect). */
  localPort?: number;
}

type ChatState = 'delta' | 'final' | 'aborted' | 'error' | string;

/** Text of a chat message: the `text` of its "text" parts, joined. */
export function chatMessageText(message: unknown): string | null {
  const content = (message as { content?: unknown } | null | undefined)?.content;
  if (!Array.isArray(content)) return null;
  return content
    .filter((p) => p && typeof p === 'object' && (p as any).type === 'text')
    .map((p) => (typeof (p as any).text === 'string' ? (p as any).text : ''))
    .join('');
}

export class OpenClawGatewayClient {
  readonly url: string;
  readonly token: string;
  sessionKey = 'kestrum-session';
  onPush: ((text: string) => void) | null = null;
  onToolEvent: ((e: ToolEvent) => void) | null = null;
  onConnectionChange: ((connected: boolean) => void) | null = null;
  onPairingError: ((text: string) => void) | null = null;
  /** The gateway refused the handshake (its reason, as the status bar shows it). */
  onRefusal: ((text: string) => void) | null = null;
  /** The reason of the last refusal; null once a handshake succeeds. */
  lastRefusal: string | null = null;
  /** A connect of the client's own reconnects failed (the first one is the caller's). */
  onReconnectFailure: ((e: unknown) => void) | null = null;
  /** The reconnects stopped after repeated refusals (true) or start again (false). */
  onAutoRetryStopped: ((stopped: boolean) => void) | null = null;

  private readonly link: GatewayLink;
  private readonly opts: GatewayClientOptions;
  private readonly operator: SignedOperator;
  private inFlight: Promise<void> | null = null;
  private sessions = new ChatSessions();
  private pushTexts = new Map<string, string>();
  // A refusal repeated this often will not change by waiting (a protocol
  // the app does not speak, a device not paired, a credential the gateway
  // wants migrated): the next try is the user's.
  private readonly reconnect: ReconnectLoop;

  constructor(url: string, token: string, opts: GatewayClientOptions = {}) {
    this.url = pinLoopback(toWsAddress(stripTrailingSlashes(url)));
    this.token = token || '';
    this.opts = opts;
    this.operator = new SignedOperator(this.token, opts.storage, opts.now);
    this.reconnect = new ReconnectLoop({
      delayMs: opts.reconnectDelayMs ?? 5000,
      maxRefusals: MAX_AUTO_RETRIED_REFUSALS,
      restartWaiting: true,
      onGaveUp: (refusals) => {
        log.info(`[OpenClaw Direct] Not reconnecting after ${refusals} refusals: ${this.lastRefusal}`);
        this.onAutoRetryStopped?.(true);
      },
      connect: () => {
        log.info('[OpenClaw Direct] Reconnecting...');
        this.ensureConnected().catch((e) => {
          logIgnored('[OpenClaw Direct] Reconnecting')(e);
          this.onReconnectFailure?.(e);
        });
      },
    });
    this.link = new GatewayLink({
      url: this.url,
      socketFactory: opts.socketFactory ?? defaultSocketFactory,
      handshakeTimeoutMs: opts.handshakeTimeoutMs,
      requestTimeoutMs: opts.requestTimeoutMs,
      connectParams: (nonce) => this.operator.params(nonce),
      checkPeer: localGatewayCheck(this.url, opts.localPort),
      refusalText: (error) => {
        const text = refusalStatusText(error);
        this.reconnect.refused();
        this.lastRefusal = text;
        if (error?.code === 'NOT_PAIRED') this.onPairingError?.(text);
        this.onRefusal?.(text);
        return text;
      },
      requestTimeoutText: (method) => `Request ${method} timed out`,
      onEvent: (event, payload) => this.route(event, payload),
      onConnected: () => {
        this.reconnect.resetRefusals();
        this.lastRefusal = null;
        this.onConnectionChange?.(true);
      },
      onClosed: () => {
        this.onConnectionChange?.(false);
        this.reconnect.schedule();
      },
    });
  }

  isConnected(): boolean {
    return this.link.isOpen();
  }

  /** This page's device as the gateway knows it (its id and public key). */
  async device(): Promise<{ id: string; publicKey: string } | null> {
    await this.operator.prepare();
    return this.operator.device();
  }

  /** The user's (or the app's) own try: the reconnects start over. */
  retry(): Promise<void> {
    if (this.reconnect.gaveUp()) this.onAutoRetryStopped?.(false);
    this.reconnect.resetRefusals();
    return this.ensureConnected();
  }

  /**
   * The page's auto-connect: a connect within `delayMs` by the client's own
   * loop, which keeps counting refusals (unlike `retry`).
   */
  connectSoon(delayMs: number): void {
    if (this.isConnected()) return;
    this.reconnect.scheduleWithin(delayMs);
  }

  ensureConnected(): Promise<void> {
    if (this.isConnected()) return Promise.resolve();
    if (this.inFlight) return this.inFlight;
    const attempt = (async () => {
      await this.operator.prepare();
      await this.link.connect();
    })();
    const settled = attempt.finally(() => {
      if (this.inFlight === settled) this.inFlight = null;
    });
    this.inFlight = settled;
    return settled;
  }

  private route(event: string, payload: Record<string, unknown>): void {
    const toTool = (data: Record<string, unknown>) =>
      this.onToolEvent?.({ phase: data.phase, name: data.name, args: data.args, result: data.result });
    if (this.sessions.route(event, payload, toTool) || event !== 'chat') return;
    // A chat no session of this page waits for: the gateway's own runs
    // (a reply pushed to this user), told once it is final.
    const state = payload.state as ChatState;
    const sessionKey = typeof payload.sessionKey === 'string' ? payload.sessionKey : '';
    if (sessionKey.includes('kestrum-') || !this.onPush) return;
    const runKey =
      (typeof payload.runId === 'string' && payload.runId) || sessionKey || 'unknown';
    if (state === 'delta') {
      const text = chatMessageText(payload.message);
      if (text !== null) this.pushTexts.set(runKey, text);
    } else if (state === 'final') {
      const fromFinal = chatMessageText(payload.message);
      const text = fromFinal !== null ? fromFinal : this.pushTexts.get(runKey) ?? '';
      this.pushTexts.delete(runKey);
      if (text) this.onPush(text);
    }
  }

  async sendChat(text: string, cb: ChatCallbacks, options: ChatOptions = {}): Promise<void> {
    try {
      await this.ensureConnected();
    } catch (e) {
      cb.onError(errorMessage(e, 'Gateway connect failed'));
      return;
    }
    const previousTool = this.onToolEvent;
    if (options.onToolEvent) this.onToolEvent = options.onToolEvent;
    try {
      const message = messageWithAttachments(text, options.attachments);
      await runChatTurn(
        this.link,
        this.sessions,
        this.sessionKey,
        message,
        { chunk: cb.onChunk, done: cb.onDone, error: cb.onError },
        { logPrefix: '[OpenClaw Direct]', compactOnOverflow: true, signal: options.signal },
      );
    } finally {
      this.onToolEvent = previousTool;
    }
  }

  async listSkills(): Promise<GatewaySkill[]> {
    try {
      await this.ensureConnected();
      const answer = await this.link.request('skills.status', {});
      const skills = Array.isArray(answer.skills) ? answer.skills : [];
      return skills.map((s: any) => ({
        name: s?.name,
        description: s?.description ?? '',
        emoji: s?.emoji,
        eligible: s?.eligible,
        disabled: s?.disabled,
        source: s?.source,
      }));
    } catch (e) {
      log.info('[OpenClaw Direct] listSkills failed:', errorMessage(e, ''));
      return [];
    }
  }

  disconnect(): void {
    this.reconnect.stop();
    this.sessions.clear();
    this.pushTexts.clear();
    this.onPairingError = null;
    this.onRefusal = null;
    this.onReconnectFailure = null;
    this.onAutoRetryStopped = null;
    this.link.close('Client disconnected');
  }
}
