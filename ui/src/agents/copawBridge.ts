// Relays the server's bridge requests to a local CoPaw runtime over HTTP
// with server-sent events, checking the runtime's health every 10 s.
import { BridgeServerLink } from './bridgeServer';
import { defaultSocketFactory } from './socket';
import { errorMessage } from './errorMessage';
import { stripTrailingSlashes, toWsAddress } from './linkAddress';
import type { BridgeLinkOptions } from './linkPlumbing';
import { runtimeFetch } from './runtimeHttp';
import { runCopawTurn } from './copawEvents';
import { log } from '../link/logger';

export interface CoPawBridgeStatus {
  serverConnected: boolean;
  copawReachable: boolean;
  bridgeId: string | null;
  error: string | null;
}

export interface CoPawBridgeOptions extends BridgeLinkOptions {
  healthIntervalMs?: number;
  healthTimeoutMs?: number;
  detectTimeoutMs?: number;
  skillTimeoutMs?: number;
}

const CHAT_PATHS = ['/agent/process', '/api/agent/process', '/process'];

function requestBody(text: string, sessionId: string): string {
  return JSON.stringify({ input: [{ role: 'user', content: [{ type: 'text', text }] }], session_id: sessionId });
}

export function copawSkillEntry(s: any): Record<string, unknown> {
  let description = typeof s?.description === 'string' ? s.description : '';
  if (!description && typeof s?.content === 'string') {
    const m = /description:\s*"([^"]+)"/.exec(s.content);
    if (m) description = m[1];
  }
  return {
    name: s?.name ?? 'unknown',
    version: s?.version ?? '1.0.0',
    description,
    author: s?.source ?? s?.author ?? 'CoPaw',
    audit: 'ecosystem',
    enabled: s?.enabled !== false,
    functions: Array.isArray(s?.functions) ? s.functions : [],
  };
}

export class CoPawBridge {
  copawReachable = false;
  private readonly server: BridgeServerLink;
  private readonly baseUrl: string;
  private readonly opts: CoPawBridgeOptions;
  private statusCb: ((s: CoPawBridgeStatus) => void) | null = null;
  private healthTimer: ReturnType<typeof setInterval> | null = null;
  private chatPath: Promise<string> | null = null;

  constructor(serverUrl: string, token: string, copawBaseUrl: string, opts: CoPawBridgeOptions = {}) {
    this.opts = opts;
    this.baseUrl = stripTrailingSlashes(copawBaseUrl);
    this.server = new BridgeServerLink({
      url: toWsAddress(serverUrl),
      socketFactory: opts.socketFactory ?? defaultSocketFactory,
      logPrefix: '[CoPaw Bridge] ',
      timeoutMs: opts.timeoutMs,
      reconnectDelayMs: opts.reconnectDelayMs,
      registerPayload: () => ({ authToken: token, agentType: 'copaw' }),
      onRegistered: () => {},
      onChatRequest: (p) => void this.relayChat(p),
      onSkillListRequest: (p) => void this.relaySkillList(p),
      onChange: () => this.report(),
    });
  }

  onStatusChange(cb: (s: CoPawBridgeStatus) => void): void {
    this.statusCb = cb;
  }

  status(): CoPawBridgeStatus {
    return {
      serverConnected: this.server.connected,
      copawReachable: this.copawReachable,
      bridgeId: this.server.bridgeId,
      error: this.server.error,
    };
  }

  /** Starts the health loop, then connects; fails when that first connection fails. */
  async start(): Promise<void> {
    await this.checkHealth();
    this.healthTimer = setInterval(() => void this.checkHealth(), this.opts.healthIntervalMs ?? 10000);
    await this.server.connect();
  }

  stop(): void {
    if (this.healthTimer) clearInterval(this.healthTimer);
    this.healthTimer = null;
    this.server.stop();
    this.report();
  }

  private report(): void {
    this.statusCb?.(this.status());
  }

  async checkHealth(): Promise<boolean> {
    const t = this.opts.healthTimeoutMs ?? 3000;
    for (const path of ['/api/version', '/health']) {
      try {
        const res = await runtimeFetch(this.baseUrl + path, { method: 'GET' }, t);
        if (res.ok) {
          this.copawReachable = true;
          return true;
        }
      } catch {
        /* try the next one */
      }
    }
    this.copawReachable = false;
    return false;
  }

  private detectChatPath(): Promise<string> {
    if (!this.chatPath) {
      this.chatPath = (async () => {
        for (const path of CHAT_PATHS) {
          try {
            const res = await runtimeFetch(
              this.baseUrl + path,
              { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: requestBody('ping', 'endpoint-detect') },
              this.opts.detectTimeoutMs ?? 5000,
            );
            if (res.status !== 404) {
              log.info('[CoPaw Bridge] Detected chat endpoint: ' + path);
              await res.arrayBuffer().catch(() => undefined);
              return path;
            }
            await res.arrayBuffer().catch(() => undefined);
          } catch {
            /* skip this path */
          }
        }
        log.info('[CoPaw Bridge] Using default chat endpoint: /agent/process');
        return '/agent/process';
      })();
    }
    return this.chatPath;
  }

  private async relaySkillList(payload: Record<string, unknown>): Promise<void> {
    const requestId = payload.requestId;
    log.info('[CoPaw Bridge] Skill list request: requestId=' + String(requestId));
    let skills: Record<string, unknown>[] = [];
    let error: string | undefined;
    for (const path of ['/api/skills', '/skills']) {
      try {
        const res = await runtimeFetch(this.baseUrl + path, { method: 'GET' }, this.opts.skillTimeoutMs ?? 8000);
        if (!res.ok) continue;
        const data = await res.json();
        const list = Array.isArray(data) ? data : Array.isArray(data?.skills) ? data.skills : [];
        skills = list.map(copawSkillEntry);
        log.info(`[CoPaw Bridge] Got ${skills.length} skills from ${path}`);
        break;
      } catch (e) {
        error = errorMessage(e, 'Failed to fetch skills');
      }
    }
    const answer: Record<string, unknown> = { requestId, skills };
    if (error !== undefined) answer.error = error;
    this.server.send('bridge.skill.list.response', answer);
  }

  private async relayChat(payload: Record<string, unknown>): Promise<void> {
    const conversationId = payload.conversationId;
    const content = typeof payload.content === 'string' ? payload.content : '';
    const send = (type: string, p: Record<string, unknown>) => this.server.send(type, p);
    try {
      log.info(`[CoPaw Bridge] Chat request: convId=${String(conversationId)}, characters=${content.length}`);
      if (!this.copawReachable) {
        send('bridge.chat.error', { conversationId, error: 'Local CoPaw Runtime not reachable' });
        return;
      }
      const path = await this.detectChatPath();
      const skillEvent = (phase: string, name: unknown, key: 'args' | 'result', value: unknown) => {
        const e: Record<string, unknown> = { conversationId, phase, skillName: name };
        if (value !== undefined) e.data = { [key]: value };
        send('bridge.skill.event', e);
      };
      await runCopawTurn(
        () =>
          runtimeFetch(this.baseUrl + path, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
            body: requestBody(content, String(payload.sessionKey ?? '')),
          }),
        {
          chunk: (delta) => send('bridge.chat.chunk', { conversationId, delta }),
          done: (fullContent) => send('bridge.chat.done', { conversationId, fullContent }),
          error: (error) => send('bridge.chat.error', { conversationId, error }),
          toolStart: (name, args) => skillEvent('start', name, 'args', args),
          toolResult: (name, result) => skillEvent('result', name, 'result', result),
        },
        { noBodyText: 'No response body from CoPaw', failureText: 'CoPaw bridge chat error' },
      );
    } catch (e) {
      send('bridge.chat.error', { conversationId, error: errorMessage(e, 'CoPaw bridge chat error') });
    }
  }
}
