// The reads, writes and deletes of one secret run in call order, so a read
// always sees the writes asked for before it. Different secrets do not wait
// for each other: a store slow to take the sign-in token (a keyring asking
// for its password) holds up nothing else.
import { secretBackend } from './backend';
import { log } from '../link/logger';

/** The last operation asked for, per secret name. */
const tails = new Map<string, Promise<unknown>>();

function enqueue<T>(name: string, op: () => Promise<T>): Promise<T> {
  const before = tails.get(name) ?? Promise.resolve();
  const run = before.then(op, op);
  const tail = run.catch(() => undefined);
  tails.set(name, tail);
  void tail.then(() => {
    if (tails.get(name) === tail) tails.delete(name);
  });
  return run;
}

/** Error text without the value: the name and the failure only. */
function describe(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : 'unknown error';
}

/** Reads a secret; a failure of the store rejects (with the name, never a value). */
export function readSecretOrFail(name: string): Promise<string | null> {
  return enqueue(name, () => secretBackend().read(name)).catch((e) => {
    throw new Error(`Could not read ${name} from the credential store: ${describe(e)}`);
  });
}

/** Writes `value` (an empty value deletes the item); resolves with success. */
export function writeSecret(name: string, value: string): Promise<boolean> {
  const op = value === '' ? () => secretBackend().delete(name) : () => secretBackend().write(name, value);
  return enqueue(name, op).then(
    () => true,
    (e) => {
      log.warn(`[Secrets] could not store ${name}: ${describe(e)}`);
      return false;
    },
  );
}

/** Resolves once every operation asked for so far has finished. */
export function settleSecrets(): Promise<void> {
  return Promise.all([...tails.values()]).then(() => undefined);
}
