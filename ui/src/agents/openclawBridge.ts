// Relays the server's bridge requests (chat, skill list) to the local
// OpenClaw gateway, so the user's other devices can reach it.
import { BridgeServerLink } from './bridgeServer';
import { ChatSessions, runChatTurn } from './gatewayChat';
import type { KeyValueStorage } from './deviceIdentity';
import { GatewayLink } from './gatewayLink';
import { BRIDGE_NOT_PAIRED_TEXT, localGatewayCheck } from './localGateway';
import { SignedOperator } from './signedOperator';
import { AgentAttachment, messageWithAttachments } from './attachments';
import { defaultSocketFactory } from './socket';
import { errorMessage } from './errorMessage';
import { pinLoopback, stripTrailingSlashes, toWsAddress } from './linkAddress';
import { httpBase } from '../util/serverBase';
import { ReconnectLoop, type BridgeLinkOptions } from './linkPlumbing';
import { log, logIgnored } from '../link/logger';

export interface OpenClawBridgeStatus {
  serverConnected: boolean;
  gatewayConnected: boolean;
  bridgeId: string | null;
  error: string | null;
}

export interface BridgeOptions extends BridgeLinkOptions {
  requestTimeoutMs?: number;
  /** Wait after a "final" chat event before finishing (the chat.send answer may still come). */
  finalDelayMs?: number;
  /** Where the device identity is kept (tests); the page's storage otherwise. */
  storage?: KeyValueStorage | null;
  /** The gateway is the app's own local one on this port (checked before each connect). */
  localPort?: number;
}

/** Gateway refusals in a row after which the bridge stops reconnecting by itself. */
export const BRIDGE_MAX_REFUSALS = 3;

export function openclawSkillEntry(s: any): Record<string, unknown> {
  const entry: Record<string, unknown> = {
    name: typeof s?.name === 'string' ? s.name : s?.name ?? '',
    version: '1.0.0',
    description: s?.description ?? '',
    author: 'OpenClaw',
    audit: 'ecosystem',
    auditSource: 'OpenClaw',
    enabled: s?.disabled !== true,
  };
  if (typeof s?.emoji === 'string') entry.emoji = s.emoji;
  if (typeof s?.eligible === 'boolean') entry.eligible = s.eligible;
  if (typeof s?.source === 'string') entry.source = s.source;
  entry.functions = [];
  return entry;
}

export class OpenClawBridge {
  private readonly server: BridgeServerLink;
  private readonly gateway: GatewayLink;
  private readonly operator: SignedOperator;
  private readonly serverUrl: string;
  private readonly gatewayUrl: string;
  private readonly opts: BridgeOptions;
  private statusCb: ((s: OpenClawBridgeStatus) => void) | null = null;
  private gatewayError: string | null = null;
  // The gateway link gives up after a few refusals in a row; the server
  // link (BridgeServerLink) reconnects by itself.
  private readonly gatewayReconnect: ReconnectLoop;
  private sessions = new ChatSessions();
  private toolCallback: ((data: Record<string, unknown>) => void) | null = null;

  constructor(serverUrl: string, token: string, gatewayUrl: string, gatewayToken: string, opts: BridgeOptions = {}) {
    this.opts = opts;
    this.serverUrl = toWsAddress(serverUrl);
    this.gatewayUrl = pinLoopback(stripTrailingSlashes(toWsAddress(gatewayUrl)));
    const socketFactory = opts.socketFactory ?? defaultSocketFactory;
    this.operator = new SignedOperator(gatewayToken, opts.storage);
    this.gatewayReconnect = new ReconnectLoop({
      delayMs: opts.reconnectDelayMs ?? 5000,
      maxRefusals: BRIDGE_MAX_REFUSALS,
      restartWaiting: false,
      onGaveUp: (refusals) =>
        log.info(`[Bridge] Not reconnecting to the gateway after ${refusals} refusals: ${this.gatewayError}`),
      onWaiting: () => log.info('[Bridge] Gateway reconnecting in 5s...'),
      connect: () => void this.connectGateway().catch(logIgnored('[Bridge] Gateway reconnecting')),
    });
    this.server = new BridgeServerLink({
      url: this.serverUrl,
      socketFactory,
      logPrefix: '[Bridge] ',
      timeoutMs: opts.timeoutMs,
      reconnectDelayMs: opts.reconnectDelayMs,
      registerPayload: () => ({ authToken: token, gatewayUrl: this.gatewayUrl, agentType: 'openclaw' }),
      onRegistered: () => this.sendStatus(),
      onChatRequest: (p) => void this.relayChat(p),
      onSkillListRequest: (p) => void this.relaySkillList(p),
      onChange: () => this.report(),
    });
    this.gateway = new GatewayLink({
      url: this.gatewayUrl,
      socketFactory,
      handshakeTimeoutMs: opts.timeoutMs,
      requestTimeoutMs: opts.requestTimeoutMs,
      connectParams: (nonce) => this.operator.params(nonce),
      // The app's own local gateway is checked before each connect.
      checkPeer: localGatewayCheck(this.gatewayUrl, opts.localPort),
      refusalText: (error) => {
        const text =
          error?.code === 'NOT_PAIRED'
            ? BRIDGE_NOT_PAIRED_TEXT
            : typeof error?.message === 'string' && error.message !== ''
              ? error.message
              : 'Gateway connect failed';
        this.gatewayReconnect.refused();
        this.gatewayError = text;
        this.report();
        return text;
      },
      requestTimeoutText: (method) => `Gateway request ${method} timed out`,
      onEvent: (event, payload) => this.route(event, payload),
      onConnected: () => {
        this.gatewayReconnect.resetRefusals();
        this.gatewayError = null;
        log.info('[Bridge] Connected to local OpenClaw Gateway');
        this.report();
        this.sendStatus();
      },
      onClosed: () => {
        this.report();
        this.sendStatus();
        this.gatewayReconnect.schedule();
      },
      onHandshakeTimeout: () => this.gatewayReconnect.schedule(),
    });
  }

  /** This page's device as the gateway knows it (its id and public key). */
  async device(): Promise<{ id: string; publicKey: string } | null> {
    await this.operator.prepare();
    return this.operator.device();
  }

  /** Connects to the gateway again now (after its refusal was dealt with). */
  retryGateway(): void {
    if (!this.gatewayReconnect.active) return;
    this.gatewayReconnect.resetRefusals();
    this.gatewayReconnect.cancel();
    this.connectGateway().catch(logIgnored('[Bridge] Gateway reconnecting'));
  }

  onStatusChange(cb: (s: OpenClawBridgeStatus) => void): void {
    this.statusCb = cb;
  }

  status(): OpenClawBridgeStatus {
    return {
      serverConnected: this.server.connected,
      gatewayConnected: this.gateway.connected,
      bridgeId: this.server.bridgeId,
      error: this.server.error ?? this.gatewayError,
    };
  }

  start(): void {
    this.server.connect().catch((e) => log.info('[Bridge] Server initial connect failed:', errorMessage(e, '')));
    this.connectGateway().catch((e) => log.info('[Bridge] Gateway initial connect failed:', errorMessage(e, '')));
  }

  stop(): void {
    this.gatewayReconnect.stop();
    this.server.stop();
    this.sessions.clear();
    this.toolCallback = null;
    this.gateway.close('Bridge stopped');
    this.report();
  }

  private report(): void {
    this.statusCb?.(this.status());
  }

  private sendStatus(): void {
    this.server.send('bridge.status', { gatewayConnected: this.gateway.connected, gatewayUrl: this.gatewayUrl });
  }

  private async connectGateway(): Promise<void> {
    // Without a device identity the connect still goes, with the token alone.
    await this.operator.prepare().catch((e) => log.info('[Bridge] Device identity unavailable:', errorMessage(e, '')));
    await this.gateway.connect();
  }

  private route(event: string, payload: Record<string, unknown>): void {
    this.sessions.route(event, payload, (data) => this.toolCallback?.(data));
  }

  private async relaySkillList(payload: Record<string, unknown>): Promise<void> {
    const requestId = payload.requestId;
    log.info('[Bridge] Skill list request: requestId=' + String(requestId));
    if (!this.gateway.isOpen()) {
      this.server.send('bridge.skill.list.response', {
        requestId,
        skills: [],
        error: 'Local OpenClaw Gateway not connected',
      });
      return;
    }
    try {
      const answer = await this.gateway.request('skills.status', {});
      const skills = (Array.isArray(answer.skills) ? answer.skills : []).map(openclawSkillEntry);
      this.server.send('bridge.skill.list.response', { requestId, skills });
      log.info('[Bridge] Skill list response: ' + skills.length + ' skills');
    } catch (e) {
      this.server.send('bridge.skill.list.response', {
        requestId,
        skills: [],
        error: errorMessage(e, 'Failed to fetch skills'),
      });
    }
  }

  private async relayChat(payload: Record<string, unknown>): Promise<void> {
    const conversationId = payload.conversationId;
    const sessionKey = String(payload.sessionKey ?? '');
    const content = typeof payload.content === 'string' ? payload.content : '';
    const attachments = Array.isArray(payload.attachments) ? (payload.attachments as AgentAttachment[]) : [];
    let registered = false;
    try {
      const message = messageWithAttachments(content, attachments, httpBase(this.serverUrl));
      log.info(
        `[Bridge] Chat request: convId=${String(conversationId)}, characters=${message.length}, attachments=${attachments.length}`,
      );
      if (!this.gateway.isOpen()) {
        this.server.send('bridge.chat.error', { conversationId, error: 'Local OpenClaw Gateway not connected' });
        return;
      }
      registered = true;
      this.toolCallback = (data) => {
        const skillEvent: Record<string, unknown> = { conversationId, phase: data.phase, skillName: data.name };
        if (data.args !== undefined || data.result !== undefined) skillEvent.data = { args: data.args, result: data.result };
        this.server.send('bridge.skill.event', skillEvent);
      };
      await runChatTurn(
        this.gateway,
        this.sessions,
        sessionKey,
        message,
        {
          chunk: (delta) => this.server.send('bridge.chat.chunk', { conversationId, delta }),
          done: (fullContent) => {
            if (!fullContent)
              log.warn(
                `[OpenClaw Bridge] WARNING: chat.done with empty content for convId=${String(conversationId).slice(0, 8)}`,
              );
            this.server.send('bridge.chat.done', { conversationId, fullContent });
          },
          error: (error) => this.server.send('bridge.chat.error', { conversationId, error }),
        },
        { logPrefix: '[OpenClaw Bridge]', finalDelayMs: this.opts.finalDelayMs ?? 200, textFromSendAnswer: true },
      );
    } catch (e) {
      this.server.send('bridge.chat.error', { conversationId, error: errorMessage(e, 'Bridge chat error') });
    } finally {
      if (registered) this.toolCallback = null;
    }
  }
}
