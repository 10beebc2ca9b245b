// Keeps chosen fields of a persisted store in the credential store: the
// local-storage copy holds them empty, the store holds the real values once
// they have been read back (hydrated).
import { readSecretOrFail, writeSecret } from './queue';
import { userSecretName } from './names';
import { log } from '../link/logger';

type State = Record<string, unknown>;

/** The pauses before each new try of a read the credential store could not
 *  answer (a keyring waiting for its password, or locked and refusing):
 *  quick at first, then the last pause again and again until it answers. An
 *  unanswered read is never taken for "no value". */
export const LATE_READ_RETRY_MS: readonly number[] = [2000, 4000, 8000, 15000, 30000];

const FAILED = Symbol('failed');

/** The value of an item ("" when none), or FAILED when the store did not answer. */
function readOrFailed(name: string): Promise<string | typeof FAILED> {
  return readSecretOrFail(name).then(
    (v) => v ?? '',
    (e) => {
      log.warn(`[Secrets] ${e instanceof Error ? e.message : String(e)}`);
      return FAILED;
    },
  );
}

export class SecretFields {
  /** Value the credential store holds per item name, as far as this page knows ("" = none). */
  private known = new Map<string, string>();
  /** Items moved out of local storage whose write is not confirmed yet. */
  private moving = new Map<string, string>();
  /** Counts the readings of each scope: a new one (or forgetting the scope)
   *  ends the tries of the one before. */
  private rounds = new Map<string, number>();

  constructor(
    readonly fields: readonly string[],
    private readonly nameOf: (scope: string, field: string) => string = userSecretName,
  ) {}

  /** The state as local storage keeps it: the secret fields empty. Changed
   *  secret values go to the credential store. A value whose move out of
   *  local storage is not confirmed yet stays where it is until it is. */
  persistable(state: State, scope: string): State {
    const out: State = { ...state };
    for (const f of this.fields) {
      if (!(f in state)) continue;
      const value = typeof state[f] === 'string' ? (state[f] as string) : '';
      const name = this.nameOf(scope, f);
      const known = this.known.get(name);
      if (known === undefined ? value !== '' : known !== value) this.store(name, value);
      out[f] = this.moving.get(name) === value && value !== '' ? value : '';
    }
    return out;
  }

  /** Moves secret values found in a stored state (an earlier version's) into
   *  the credential store; `onMoved` runs once every one of them is stored. */
  adoptStored(state: State | null | undefined, scope: string, onMoved: () => void): boolean {
    if (!state || typeof state !== 'object') return false;
    const writes: Promise<boolean>[] = [];
    for (const f of this.fields) {
      const value = state[f];
      if (typeof value !== 'string' || value === '') continue;
      const name = this.nameOf(scope, f);
      this.moving.set(name, value);
      writes.push(this.store(name, value));
    }
    if (writes.length === 0) return false;
    void Promise.all(writes).then((ok) => {
      if (ok.every(Boolean)) onMoved();
    });
    return true;
  }

  /** Reads the scope's secrets. A field written while reading keeps the
   *  value written. A read the store could not answer leaves its field
   *  empty (and unknown: an empty field deletes nothing); it is tried again
   *  until answered, and the answer found late goes to `onLate` ("" when
   *  the store holds none). */
  async hydrate(scope: string, onLate?: (field: string, value: string) => void): Promise<State> {
    const round = this.nextRound(scope);
    const names = this.fields.map((f) => [f, this.nameOf(scope, f)] as const);
    const values = await Promise.all(names.map(([, name]) => (this.known.has(name) ? null : readOrFailed(name))));
    const out: State = {};
    const failed: (readonly [string, string])[] = [];
    names.forEach(([f, name], i) => {
      // A value still on its way out of local storage wins over an empty read.
      const known = this.known.get(name) ?? this.moving.get(name);
      if (known !== undefined) {
        out[f] = known;
        return;
      }
      const v = values[i];
      if (v === FAILED || v === null) {
        failed.push([f, name]);
        out[f] = '';
        return;
      }
      this.known.set(name, v);
      out[f] = v;
    });
    if (failed.length > 0 && onLate) void this.readLate(scope, round, failed, onLate);
    return out;
  }

  /** The field's value is not known: its read has not been answered yet. */
  unknown(scope: string, field: string): boolean {
    const name = this.nameOf(scope, field);
    return !this.known.has(name) && !this.moving.has(name);
  }

  private nextRound(scope: string): number {
    const round = (this.rounds.get(scope) ?? 0) + 1;
    this.rounds.set(scope, round);
    return round;
  }

  /** Tries the reads the store could not answer again, until each has an
   *  answer, the page learnt the item's value otherwise, or the scope is
   *  read anew or forgotten. */
  private async readLate(
    scope: string,
    round: number,
    pending: (readonly [string, string])[],
    onLate: (field: string, value: string) => void,
  ) {
    for (let attempt = 0; ; attempt++) {
      const pause = LATE_READ_RETRY_MS[Math.min(attempt, LATE_READ_RETRY_MS.length - 1)];
      await new Promise((r) => setTimeout(r, pause));
      if (this.rounds.get(scope) !== round) return;
      const left = pending.filter(([, name]) => !this.known.has(name) && !this.moving.has(name));
      if (left.length === 0) return;
      const got = await Promise.all(left.map(([, name]) => readOrFailed(name)));
      pending = [];
      left.forEach(([f, name], i) => {
        const v = got[i];
        if (v === FAILED) {
          pending.push([f, name]);
          return;
        }
        // A value written meanwhile is newer than the one read.
        if (this.known.has(name) || this.moving.has(name)) return;
        this.known.set(name, v);
        onLate(f, v);
      });
      if (pending.length === 0) return;
    }
  }

  /** Forgets what this page knew of the scope's items: until they are read
   *  again, an empty field of that scope deletes nothing. */
  forgetScope(scope: string): void {
    this.nextRound(scope);
    for (const f of this.fields) {
      const name = this.nameOf(scope, f);
      if (!this.moving.has(name)) this.known.delete(name);
    }
  }

  /** Deletes every secret of the scope. */
  deleteScope(scope: string): Promise<boolean[]> {
    return Promise.all(this.fields.map((f) => this.store(this.nameOf(scope, f), '')));
  }

  private store(name: string, value: string): Promise<boolean> {
    this.known.set(name, value);
    return writeSecret(name, value).then((ok) => {
      if (ok) {
        if (this.moving.get(name) === value) this.moving.delete(name);
      } else if (this.known.get(name) === value) {
        // Not stored: the next change of the store tries again.
        this.known.delete(name);
      }
      return ok;
    });
  }
}

/** The fields of `values` that differ from `current` (nothing to set when none). */
export function changedFields(values: State, current: State): State | null {
  const out: State = {};
  let any = false;
  for (const [k, v] of Object.entries(values)) {
    if (current[k] !== v) {
      out[k] = v;
      any = true;
    }
  }
  return any ? out : null;
}

/** Empties the listed fields of a stored {state, version} text; null when unchanged. */
export function blankStoredFields(raw: string | null, fields: readonly string[]): string | null {
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw);
    const state = v && typeof v === 'object' && v.state && typeof v.state === 'object' ? v.state : null;
    if (!state) return null;
    let changed = false;
    for (const f of fields) {
      if (typeof state[f] === 'string' && state[f] !== '') {
        state[f] = '';
        changed = true;
      }
    }
    return changed ? JSON.stringify(v) : null;
  } catch {
    return null;
  }
}
