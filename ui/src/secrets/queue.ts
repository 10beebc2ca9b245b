// Every read, write and delete of a secret runs in call order, so a read
// always sees the writes asked for before it.
import { secretBackend } from './backend';

let tail: Promise<unknown> = Promise.resolve();

function enqueue<T>(op: () => Promise<T>): Promise<T> {
  const run = tail.then(op, op);
  tail = run.catch(() => undefined);
  return run;
}

/** Error text without the value: the name and the failure only. */
function describe(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : 'unknown error';
}

export function readSecret(name: string): Promise<string | null> {
  return enqueue(() => secretBackend().read(name)).catch((e) => {
    console.warn(`[Secrets] could not read ${name}: ${describe(e)}`);
    return null;
  });
}

/** Reads a secret; a failure of the store rejects (with the name, never a value). */
export function readSecretOrFail(name: string): Promise<string | null> {
  return enqueue(() => secretBackend().read(name)).catch((e) => {
    throw new Error(`Could not read ${name} from the credential store: ${describe(e)}`);
  });
}

/** Writes `value` (an empty value deletes the item); resolves with success. */
export function writeSecret(name: string, value: string): Promise<boolean> {
  const op = value === '' ? () => secretBackend().delete(name) : () => secretBackend().write(name, value);
  return enqueue(op).then(
    () => true,
    (e) => {
      console.warn(`[Secrets] could not store ${name}: ${describe(e)}`);
      return false;
    },
  );
}

export function deleteSecret(name: string): Promise<boolean> {
  return writeSecret(name, '');
}

/** Resolves once every operation asked for so far has finished. */
export function settleSecrets(): Promise<void> {
  return tail.then(() => undefined);
}
