import { httpBase } from '../util/serverBase';
import { httpFetch, httpFetchJson } from '../native/http';
import type { SkillLibraryEntry } from './types';

function request(serverUrl: string, path: string, method: string, body: unknown, token: string | null | undefined) {
  return {
    url: httpBase(serverUrl) + path,
    method,
    body: body == null ? null : JSON.stringify(body),
    authToken: token ? token : null,
  };
}

/** The library list; rejects when the call fails or the answer is not JSON. */
export async function fetchLibrary(serverUrl: string, token: string | null | undefined): Promise<SkillLibraryEntry[]> {
  const data = await httpFetchJson(request(serverUrl, '/api/skill-library', 'GET', null, token));
  return Array.isArray(data?.skills) ? data.skills : [];
}

/** Fire-and-forget install; the answer is not read. */
export function sendInstall(serverUrl: string, token: string | null | undefined, skillName: string, agentType: string): void {
  httpFetch(request(serverUrl, '/api/skill-library/install', 'POST', { skillName, agentType }, token)).catch((e) =>
    console.warn('[SkillsPanel] install failed:', e),
  );
}

/** Fire-and-forget uninstall; the answer is not read. */
export function sendUninstall(serverUrl: string, token: string | null | undefined, skillName: string, agentType: string): void {
  httpFetch(request(serverUrl, '/api/skill-library/uninstall', 'POST', { skillName, agentType }, token)).catch((e) =>
    console.warn('[SkillsPanel] uninstall failed:', e),
  );
}

/** Marks an entry installed (or not) for one agent type. */
export function markInstalled(skill: SkillLibraryEntry, agentType: string, on: boolean): SkillLibraryEntry {
  const agents = { ...(skill.installedAgents ?? {}) };
  if (on) agents[agentType] = true;
  else delete agents[agentType];
  const installed = on ? true : Object.keys(agents).length > 0;
  return { ...skill, installedAgents: agents, installed };
}
