import { serviceOk, serviceText } from '../service/client';
import { logIgnored } from '../link/logger';
import type { HistoryMessage } from '../link/types';

export interface MemoryRecord {
  content: string;
  updatedAt: string;
}

/**
 * The account's memory, or null when the service has none. A call that
 * fails (not reached, refused, an answer that is not JSON) rejects with a
 * `ServiceError`: a failure is never taken for an empty memory.
 */
export async function fetchMemory(serverUrl: string, token: string): Promise<MemoryRecord | null> {
  const res = await serviceOk(serverUrl, '/memory', { method: 'GET', body: null, token }, 'Load failed');
  if (!res.data) return null;
  return {
    content: typeof res.data.content === 'string' ? res.data.content : '',
    updatedAt: typeof res.data.updatedAt === 'string' ? res.data.updatedAt : '',
  };
}

/** Saves the memory; resolves to the new update time, rejects on refusal. */
export async function saveMemory(serverUrl: string, token: string, content: string): Promise<string> {
  const res = await serviceOk(serverUrl, '/memory', { method: 'PUT', body: { content }, token }, 'Save failed');
  return (res.data && res.data.updatedAt) || new Date().toISOString();
}

export interface MemoryAuth {
  serverUrl: string;
  token?: string;
  isLoggedIn: boolean;
}

/**
 * What is done with messages cut from a stored conversation: when somebody
 * is signed in they go to the server's memory extraction, without waiting
 * and ignoring a failure (still logged); else they are dropped. The page
 * sends it itself (its own fetch, through the service client).
 */
export function memoryExtraction(auth: MemoryAuth): (removed: HistoryMessage[]) => void {
  return (removed) => {
    if (!auth.isLoggedIn || !auth.token || removed.length === 0) return;
    serviceText(auth.serverUrl, '/memory/extract', { method: 'POST', body: { messages: removed }, token: auth.token, byPage: true }).catch(
      logIgnored('Memory extraction'),
    );
  };
}

export const memoryApi = { fetchMemory, saveMemory };
