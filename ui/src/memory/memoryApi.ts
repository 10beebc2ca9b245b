import { serviceOk } from '../service/client';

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
