import { serviceJson, serviceText } from '../service/client';
import { log } from '../link/logger';
import type { SkillLibraryEntry } from './types';

/** The library list; rejects when the call fails or the answer is not JSON. */
export async function fetchLibrary(serverUrl: string, token: string | null | undefined): Promise<SkillLibraryEntry[]> {
  const data = await serviceJson(serverUrl, '/api/skill-library', { method: 'GET', body: null, token: token ?? null });
  return Array.isArray(data?.skills) ? data.skills : [];
}

/** Fire-and-forget install; the answer is not read. */
export function sendInstall(serverUrl: string, token: string | null | undefined, skillName: string, agentType: string): void {
  serviceText(serverUrl, '/api/skill-library/install', { method: 'POST', body: { skillName, agentType }, token: token ?? null }).catch((e) =>
    log.warn('[SkillsPanel] install failed:', e),
  );
}

/** Fire-and-forget uninstall; the answer is not read. */
export function sendUninstall(serverUrl: string, token: string | null | undefined, skillName: string, agentType: string): void {
  serviceText(serverUrl, '/api/skill-library/uninstall', { method: 'POST', body: { skillName, agentType }, token: token ?? null }).catch((e) =>
    log.warn('[SkillsPanel] uninstall failed:', e),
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
