// What every agent link shares: opening a WebSocket within a deadline, the
// loop that reconnects after a loss (and gives up after a number of refusals
// in a row, for links that have such a limit), and the bridges' common options.
import type { SocketFactory, SocketLike } from './socket';

/** What every bridge's options hold: its sockets, its server link's limits. */
export interface BridgeLinkOptions {
  socketFactory?: SocketFactory;
  /** The deadline of each of the bridge's openings. */
  timeoutMs?: number;
  reconnectDelayMs?: number;
}

/** Closes a socket, whatever state it is in. */
export function closeQuietly(ws: SocketLike): void {
  try {
    ws.close();
  } catch {
    /* already closed */
  }
}

export interface Opening {
  /** Settles once: resolved on null, rejected with the error otherwise. */
  readonly done: Promise<void>;
  settle(err: Error | null): void;
  readonly settled: boolean;
}

export interface DeadlineOptions {
  deadlineMs: number;
  /** The failure when the deadline runs out. */
  timeoutText: string;
  /** When the socket was replaced before the deadline: the failure to settle with
   *  instead (the socket is then left alone); null while it is still the link's. */
  replaced?: () => string | null;
  /** Runs after a deadline that closed the socket. */
  onTimeout?: () => void;
  /** Runs once the opening has settled, however it ended. */
  onSettled?: () => void;
}

/**
 * The opening of `ws`: the caller settles it from the socket's events (a
 * handshake answered, an error, a close); when `deadlineMs` runs out first it
 * fails with `timeoutText`, the socket is closed and `onTimeout` runs.
 */
export function openWithDeadline(ws: SocketLike, o: DeadlineOptions): Opening {
  let settled = false;
  let resolveDone!: () => void;
  let rejectDone!: (e: Error) => void;
  const done = new Promise<void>((resolve, reject) => {
    resolveDone = resolve;
    rejectDone = reject;
  });
  const settle = (err: Error | null) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    o.onSettled?.();
    if (err) rejectDone(err);
    else resolveDone();
  };
  const timer = setTimeout(() => {
    if (settled) return;
    const replacedText = o.replaced?.() ?? null;
    if (replacedText !== null) {
      settle(new Error(replacedText));
      return;
    }
    settle(new Error(o.timeoutText));
    closeQuietly(ws);
    o.onTimeout?.();
  }, o.deadlineMs);
  return {
    done,
    settle,
    get settled() {
      return settled;
    },
  };
}

export interface ReconnectOptions {
  delayMs: number;
  /** Refusals in a row after which the loop stops by itself; null: it never does. */
  maxRefusals: number | null;
  /** A loss while a reconnect already waits starts the wait again (true) or keeps it (false). */
  restartWaiting: boolean;
  /** One reconnect (its failure is the caller's to handle). */
  connect: () => void;
  /** The loop waits `delayMs` before the next connect. */
  onWaiting?: () => void;
  /** The loop gave up after `maxRefusals` refusals in a row. */
  onGaveUp?: (refusals: number) => void;
}

/** Reconnects a link `delayMs` after each loss until it is stopped or refused too often. */
export class ReconnectLoop {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private due = 0;
  private running = true;
  private refusals = 0;

  constructor(private readonly o: ReconnectOptions) {}

  /** Still reconnecting by itself (not stopped). */
  get active(): boolean {
    return this.running;
  }

  get refusalsInARow(): number {
    return this.refusals;
  }

  /** The peer refused the handshake. */
  refused(): void {
    this.refusals += 1;
  }

  /** A handshake worked, or the user tries again: refusals count from zero. */
  resetRefusals(): void {
    this.refusals = 0;
  }

  /** Refused this often in a row, the loop waits for the user's try. */
  gaveUp(): boolean {
    return this.o.maxRefusals !== null && this.refusals >= this.o.maxRefusals;
  }

  /** The link was lost: the next connect after the delay. */
  schedule(): void {
    if (!this.running) return;
    if (this.timer) {
      if (!this.o.restartWaiting) return;
      this.cancel();
    }
    // A refusal repeated this often will not change by waiting.
    if (this.gaveUp()) {
      this.o.onGaveUp?.(this.refusals);
      return;
    }
    this.o.onWaiting?.();
    this.arm(this.o.delayMs);
  }

  /**
   * Asks for a connect within `delayMs`: a reconnect already waiting longer
   * is brought forward; nothing once the loop stopped or gave up (the
   * user's try is the next one then).
   */
  scheduleWithin(delayMs: number): void {
    if (!this.running || this.gaveUp()) return;
    const due = Date.now() + delayMs;
    if (this.timer && this.due <= due) return;
    this.cancel();
    this.arm(delayMs);
  }

  private arm(delayMs: number): void {
    this.due = Date.now() + delayMs;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.running) this.o.connect();
    }, delayMs);
  }

  /** Drops a waiting reconnect. */
  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  /** No reconnects any more. */
  stop(): void {
    this.running = false;
    this.cancel();
  }
}
