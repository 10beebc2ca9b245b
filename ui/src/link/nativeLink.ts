// The page's one link object over the native server link: opens it with
// connect_server and an ordered event channel, turns the channel's events
// into state changes and listener calls, and wraps the chat, vault and
// skill-configuration commands. Views get it through `useNativeLink`.
import type { Invoke } from '../native/commands';
import { serviceLinked } from './serviceLinked';
import { Channel, invoke as nativeInvoke } from '../native/ipc';
import { errorText } from './logToNative';
import { log } from './logger';
import type { ActiveSkill, ChatAttachment, HistoryMessage, LinkEvent, SkillInvoked } from './types';

export interface LinkState {
  connected: boolean;
  connecting: boolean;
  sessionId: string | null;
  streaming: boolean;
  activeSkill: ActiveSkill | null;
  error: string | null;
}

export interface ConnectOptions {
  url: string;
  mode: string;
  authToken?: string;
  apiKey?: string;
  model?: string;
  copawUrl?: string;
  copawToken?: string;
  agentUrl?: string;
  agentToken?: string;
  agentProtocol?: string;
}

export interface ReplyCallbacks {
  onChunk: (textSoFar: string) => void;
  onDone: (text: string, skillsInvoked?: SkillInvoked[], attachments?: ChatAttachment[]) => void;
  onError: (error: string) => void;
}

export interface SendOptions {
  model?: string;
  compareMode?: boolean;
  attachments?: ChatAttachment[];
}

export interface SkillConfigPayload {
  skillName?: string;
  fields?: unknown;
  config?: unknown;
  [k: string]: unknown;
}

type Listener<A extends unknown[]> = ((...args: A) => void) | null | undefined;

export interface LinkDeps {
  invoke: Invoke;
  makeChannel: (onMessage: (m: unknown) => void) => { close(): void; toJSON(): unknown };
  log: (text: string) => void;
  /** Runs `fn` once when the next hand-off of a streamed reply is due; the answer cancels it. */
  nextHandOff: (fn: () => void) => { cancel(): void };
}

/** How often at most a streamed reply goes on to the page (20 times a second). */
export const HAND_OFF_MS = 50;

function nextHandOff(fn: () => void): { cancel(): void } {
  const timer = setTimeout(fn, HAND_OFF_MS);
  return { cancel: () => clearTimeout(timer) };
}

const VAULT_CODES = new Set(['VAULT_WRONG_PASSWORD', 'VAULT_LOCKED_OUT', 'VAULT_ERROR']);

export const initialLinkState: LinkState = {
  connected: false,
  connecting: false,
  sessionId: null,
  streaming: false,
  activeSkill: null,
  error: null,
};

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

export class NativeLink {
  private state: LinkState = { ...initialLinkState };
  private subscribers = new Set<() => void>();
  private deps: LinkDeps;

  private buffer = '';
  // The reply so far goes on at most every HAND_OFF_MS: the first chunk at
  // once, the ones after it together when that time is up. Rendering the
  // reply per chunk costs the page more than a fast stream leaves it.
  private handOff: { cancel(): void } | null = null;
  private chunkHeld = false;
  private callbacks: ReplyCallbacks | null = null;
  /** The user stopped the current reply: its chunks and done still on their
   *  way are dropped until the next send. */
  private replyStopped = false;
  private channel: { close(): void; toJSON(): unknown } | null = null;

  private onSkillConfig: Listener<[SkillConfigPayload]> = null;
  private onPush: Listener<[string, string]> = null;
  private onVaultPasswordRequest: Listener<[boolean]> = null;
  private onVaultUnlocked: Listener<[string]> = null;
  private onVaultLocked: Listener<[]> = null;
  private onVaultError: Listener<[string]> = null;

  constructor(deps?: Partial<LinkDeps>) {
    this.deps = {
      invoke: deps?.invoke ?? nativeInvoke,
      makeChannel: deps?.makeChannel ?? ((h) => new Channel(h)),
      // The page's one logger (the console line and the native log).
      log: deps?.log ?? ((text: string) => log.info(text)),
      nextHandOff: deps?.nextHandOff ?? nextHandOff,
    };
  }

  private handOffChunk() {
    if (this.handOff) {
      this.chunkHeld = true;
      return;
    }
    this.callbacks?.onChunk(this.buffer);
    this.handOff = this.deps.nextHandOff(() => {
      this.handOff = null;
      if (!this.chunkHeld) return;
      this.chunkHeld = false;
      this.handOffChunk();
    });
  }

  /** Hands on what is held back at once; with `drop`, forgets it. */
  private flushChunks(drop = false) {
    this.handOff?.cancel();
    this.handOff = null;
    const held = this.chunkHeld;
    this.chunkHeld = false;
    if (held && !drop) this.callbacks?.onChunk(this.buffer);
  }

  // --- state -------------------------------------------------------------
  getState = (): LinkState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private update(patch: Partial<LinkState>) {
    this.state = { ...this.state, ...patch };
    for (const fn of this.subscribers) fn();
  }

  // --- connection ---------------------------------------------------------
  connect = async (o: ConnectOptions): Promise<void> => {
    this.deps.log(`connect() called, mode=${o.mode}, url=${o.url}`);
    this.update({ error: null, connecting: true });
    this.channel?.close();
    const channel = this.deps.makeChannel((m) => {
      // A late event of an earlier connection must not touch the current one.
      if (this.channel !== channel) return;
      this.handleEvent(m as LinkEvent);
    });
    this.channel = channel;
    try {
      const result = await this.deps.invoke('connect_server', {
        url: o.url,
        mode: o.mode,
        authToken: o.authToken ?? null,
        apiKey: o.apiKey ?? null,
        model: o.model ?? null,
        copawUrl: o.copawUrl ?? null,
        copawToken: o.copawToken ?? null,
        agentUrl: o.agentUrl ?? null,
        agentToken: o.agentToken ?? null,
        agentProtocol: o.agentProtocol ?? null,
        onEvent: channel,
      });
      if (this.channel !== channel) return;
      const sessionId = result?.session_id ?? null;
      this.deps.log(`connect_server resolved: sessionId=${sessionId}`);
      this.update({ connected: true, connecting: false, sessionId, error: null });
      serviceLinked();
    } catch (e) {
      const text = errorText(e);
      this.deps.log(`connect_server FAILED: ${text}`);
      if (this.channel !== channel) return;
      this.update({ connecting: false, connected: false, error: text });
    }
  };

  disconnect = async (): Promise<void> => {
    this.deps.log('disconnect() called');
    this.channel?.close();
    this.channel = null;
    try {
      await this.deps.invoke('disconnect_server', {});
    } catch {
      /* ignored */
    }
    this.update({ connected: false, connecting: false, sessionId: null });
  };

  // --- events -------------------------------------------------------------
  handleEvent(ev: LinkEvent) {
    if (!ev || typeof ev !== 'object') return;
    const p = (ev.payload && typeof ev.payload === 'object' ? ev.payload : {}) as Record<string, unknown>;
    switch (ev.type) {
      case 'chat.chunk': {
        if (this.replyStopped) break;
        this.buffer += str(p.delta) ?? '';
        this.handOffChunk();
        break;
      }
      case 'chat.done': {
        this.flushChunks();
        this.update({ streaming: false, activeSkill: null });
        if (this.replyStopped) {
          this.buffer = '';
          break;
        }
        const full = str(p.fullContent);
        const text = full ? full : this.buffer;
        const skills = Array.isArray(p.skillsInvoked) ? (p.skillsInvoked as SkillInvoked[]) : undefined;
        const atts = Array.isArray(p.attachments) ? (p.attachments as ChatAttachment[]) : undefined;
        const cb = this.callbacks;
        this.buffer = '';
        cb?.onDone(text, skills, atts);
        break;
      }
      case 'skill.start':
        this.update({ activeSkill: { name: str(p.skillName) || 'unknown', description: str(p.description) ?? '' } });
        break;
      case 'skill.result':
        this.update({ activeSkill: null });
        break;
      case 'skill.list.response': {
        const n = Array.isArray(p.skills) ? p.skills.length : 0;
        this.deps.log(`skill.list.response: count=${n}`);
        break;
      }
      case 'skill.library.response':
        break;
      case 'skill.config.response':
        this.onSkillConfig?.(p as SkillConfigPayload);
        break;
      case 'push.message': {
        const source = str(p.source) ?? 'system';
        // A push with nothing to read would show as an empty bubble.
        if (typeof p.content !== 'string' || p.content.trim() === '') {
          const why = typeof p.content === 'string' ? 'blank' : `not text (${typeof p.content})`;
          this.deps.log(`push.message: source=${source}, ignored: content is ${why}`);
          break;
        }
        const content = p.content;
        this.deps.log(`push.message: source=${source}, len=${content.length}`);
        this.onPush?.(content, source);
        break;
      }
      case 'vault.password.request': {
        const first = !!p.isFirstTime;
        this.deps.log(`vault.password.request: isFirstTime=${first}`);
        this.onVaultPasswordRequest?.(first);
        break;
      }
      case 'vault.unlocked':
        this.deps.log('vault.unlocked');
        // A message that made the server ask for the password is answered by
        // the unlock itself: a reply still waiting for its first chunk ends.
        if (this.state.streaming && this.buffer === '') this.update({ streaming: false });
        this.onVaultUnlocked?.(str(p.message) ?? '');
        break;
      case 'vault.locked':
        this.deps.log('vault.locked');
        this.onVaultLocked?.();
        break;
      case 'error': {
        const msg = str(p.message);
        this.deps.log(`channel error: ${msg || 'Unknown'}`);
        const message = msg || 'Unknown error';
        const code = str(p.code) ?? '';
        if (VAULT_CODES.has(code)) {
          this.onVaultError?.(message);
          break;
        }
        this.flushChunks();
        this.update({ error: message, streaming: false });
        this.callbacks?.onError(message);
        break;
      }
      case 'disconnected':
        this.deps.log(`channel disconnected: ${str(p.reason) ?? ''}`);
        // What arrived before the link went is part of the cut reply.
        this.flushChunks();
        this.update({ connected: false, connecting: false, sessionId: null, streaming: false });
        break;
      default:
        break;
    }
  }

  // --- chat ---------------------------------------------------------------
  sendMessage = async (
    conversationId: string,
    content: string,
    history: HistoryMessage[],
    callbacks: ReplyCallbacks,
    options: SendOptions = {},
  ): Promise<void> => {
    this.buffer = '';
    this.flushChunks(true);
    this.callbacks = callbacks;
    this.replyStopped = false;
    this.update({ streaming: true, error: null });
    const atts = options.attachments && options.attachments.length > 0 ? options.attachments : null;
    try {
      await this.deps.invoke('send_message', {
        conversationId,
        content,
        history,
        model: options.model ?? null,
        compareMode: options.compareMode ?? false,
        attachments: atts
          ? atts.map((a) => ({ id: a.id, url: a.url, name: a.name, size: a.size, mimeType: a.mimeType, type: a.type }))
          : null,
      });
    } catch (e) {
      const text = errorText(e);
      this.update({ streaming: false, error: text });
      callbacks.onError(text);
    }
  };

  stopGeneration = (): Promise<void> => {
    // The caller reads the text so far right after: it must be whole.
    this.flushChunks();
    this.replyStopped = true;
    this.buffer = '';
    return this.deps.invoke('stop_generation', {}).then(
      () => this.update({ streaming: false }),
      (e) => this.update({ error: errorText(e) }),
    );
  };

  // --- skills -------------------------------------------------------------
  requestSkillConfig = (skillName: string) => this.deps.invoke('request_skill_config', { skillName });
  saveSkillConfig = (skillName: string, config: unknown) =>
    this.deps.invoke('set_skill_config', { skillName, config });
  uninstallSkill = (name: string, agentType?: string) =>
    this.deps.invoke('uninstall_skill', { name, agentType: agentType ?? 'builtin' });

  // --- vault --------------------------------------------------------------
  sendVaultPassword = (password: string, confirmPassword: string | undefined | null, isSetup: boolean) =>
    this.deps.invoke('send_vault_password', {
      password,
      confirmPassword: confirmPassword ? confirmPassword : null,
      isSetup: !!isSetup,
    });

  // --- listener slots -----------------------------------------------------
  setOnSkillConfig = (fn: Listener<[SkillConfigPayload]>) => void (this.onSkillConfig = fn);
  setOnPush = (fn: Listener<[string, string]>) => void (this.onPush = fn);
  setOnVaultPasswordRequest = (fn: Listener<[boolean]>) => void (this.onVaultPasswordRequest = fn);
  setOnVaultUnlocked = (fn: Listener<[string]>) => void (this.onVaultUnlocked = fn);
  setOnVaultLocked = (fn: Listener<[]>) => void (this.onVaultLocked = fn);
  setOnVaultError = (fn: Listener<[string]>) => void (this.onVaultError = fn);

  logToNative = (text: string) => this.deps.log(text);
}
