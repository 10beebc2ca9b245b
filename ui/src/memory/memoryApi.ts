import { httpBase } from '../util/serverBase';
import { httpFetchJson } from '../native/http';

export interface MemoryRecord {
  content: string;
  updatedAt: string;
}

/** The account's memory, or null when there is none or it cannot be read. */
export async function fetchMemory(serverUrl: string, token: string): Promise<MemoryRecord | null> {
  try {
    const res = await httpFetchJson({
      url: httpBase(serverUrl) + '/memory',
      method: 'GET',
      body: null,
      authToken: token,
    });
    if (res && res.ok === true && res.data) {
      return {
        content: typeof res.data.content === 'string' ? res.data.content : '',
        updatedAt: typeof res.data.updatedAt === 'string' ? res.data.updatedAt : '',
      };
    }
    return null;
  } catch (e) {
    console.error('[memoryApi] fetchMemory error:', e);
    return null;
  }
}

/** Saves the memory; resolves to the new update time, rejects on refusal. */
export async function saveMemory(serverUrl: string, token: string, content: string): Promise<string> {
  const res = await httpFetchJson({
    url: httpBase(serverUrl) + '/memory',
    method: 'PUT',
    body: JSON.stringify({ content }),
    authToken: token,
  });
  if (!res || res.ok !== true) throw new Error((res && res.error) || 'Save failed');
  return (res.data && res.data.updatedAt) || new Date().toISOString();
}

export const memoryApi = { fetchMemory, saveMemory };
