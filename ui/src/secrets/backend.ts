// Where the page keeps its secrets: the system credential store, reached
// through the app's secret_read / secret_write / secret_delete commands. A
// page running outside the app (tests, a plain browser) keeps them in memory
// for the session only, so nothing secret ever lands in local storage.
import { invoke, isNative } from '../native/ipc';

export interface SecretBackend {
  read(name: string): Promise<string | null>;
  write(name: string, value: string): Promise<void>;
  delete(name: string): Promise<void>;
}

export const nativeSecretBackend: SecretBackend = {
  read: async (name) => {
    const v = await invoke('secret_read', { name });
    return typeof v === 'string' ? v : null;
  },
  write: async (name, value) => {
    await invoke('secret_write', { name, value });
  },
  delete: async (name) => {
    await invoke('secret_delete', { name });
  },
};

/** A backend holding its values in a map (outside the app, and in tests). */
export function memorySecretBackend(initial: Record<string, string> = {}): SecretBackend & { values: Map<string, string> } {
  const values = new Map(Object.entries(initial));
  return {
    values,
    read: async (name) => values.get(name) ?? null,
    write: async (name, value) => {
      values.set(name, value);
    },
    delete: async (name) => {
      values.delete(name);
    },
  };
}

/** Inside the app the bridge may announce itself only after the page's first
 *  script ran; the app's own scheme says so from the start. */
function runsInApp(): boolean {
  try {
    if (typeof location !== 'undefined' && location.protocol === 'kestrum:') return true;
    return isNative();
  } catch {
    return false;
  }
}

let backend: SecretBackend | null = null;

export function secretBackend(): SecretBackend {
  if (!backend) backend = runsInApp() ? nativeSecretBackend : memorySecretBackend();
  return backend;
}

/** Replaces the backend (tests). */
export function setSecretBackend(next: SecretBackend): void {
  backend = next;
}
