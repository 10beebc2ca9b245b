// Local storage access that never throws: a refused write (full storage, no
// storage) is logged to the console and the page goes on with what it holds.
import { log } from '../link/logger';
export function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** `quiet`: the caller reports a refusal itself. */
export function storageSet(key: string, value: string, quiet = false): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch (e) {
    if (!quiet) log.warn('[Storage] write refused for', key, e);
    return false;
  }
}

export function storageRemove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* nothing to do */
  }
}
