import type { SkillFunction, SkillLibraryEntry } from './types';

type T = (key: string) => string;

export function displayName(skill: { name: string; locales?: SkillLibraryEntry['locales'] }, locale: string): string {
  return skill.locales?.[locale]?.displayName || skill.name;
}

export function displayDescription(
  skill: { description?: string; locales?: SkillLibraryEntry['locales'] },
  locale: string,
): string {
  return skill.locales?.[locale]?.description || skill.description || '';
}

export function functionDescription(
  skill: { locales?: SkillLibraryEntry['locales'] },
  fn: SkillFunction,
  locale: string,
): string {
  return skill.locales?.[locale]?.functions?.[fn.name] || fn.description || '';
}

export const CATEGORIES: { key: string; icon: string; label: string }[] = [
  { key: 'all', icon: '📦', label: 'All' },
  { key: 'tools', icon: '🛠️', label: 'Tools' },
  { key: 'knowledge', icon: '📚', label: 'Knowledge' },
  { key: 'productivity', icon: '⚡', label: 'Productivity' },
  { key: 'finance', icon: '💰', label: 'Finance' },
  { key: 'creative', icon: '🎨', label: 'Creative' },
];

interface AuditInfo {
  label: string;
  color: string;
  labelKey: string;
  descKey: string;
}

const AUDIT: Record<string, AuditInfo> = {
  platform: { label: 'Official', color: '#22c55e', labelKey: 'skillDetail.auditOfficial', descKey: 'skillDetail.auditOfficialDesc' },
  ecosystem: { label: 'Reviewed', color: '#eab308', labelKey: 'skillDetail.auditReviewed', descKey: 'skillDetail.auditReviewedDesc' },
  unreviewed: {
    label: 'Unreviewed',
    color: '#9ca3af',
    labelKey: 'skillDetail.auditUnreviewed',
    descKey: 'skillDetail.auditUnreviewedDesc',
  },
};

export function auditInfo(audit: unknown): AuditInfo {
  return (typeof audit === 'string' && Object.prototype.hasOwnProperty.call(AUDIT, audit) && AUDIT[audit]) || AUDIT.unreviewed;
}

const PERMISSIONS: Record<string, [string, string]> = {
  network: ['skillDetail.permNetwork', 'skillDetail.permNetworkDesc'],
  filesystem: ['skillDetail.permFilesystem', 'skillDetail.permFilesystemDesc'],
  browser: ['skillDetail.permBrowser', 'skillDetail.permBrowserDesc'],
  exec: ['skillDetail.permExec', 'skillDetail.permExecDesc'],
  system: ['skillDetail.permSystem', 'skillDetail.permSystemDesc'],
  contacts: ['skillDetail.permContacts', 'skillDetail.permContactsDesc'],
  location: ['skillDetail.permLocation', 'skillDetail.permLocationDesc'],
  camera: ['skillDetail.permCamera', 'skillDetail.permCameraDesc'],
};

export function permissionTexts(perm: string, t: T): { label: string; description: string } {
  const keys = Object.prototype.hasOwnProperty.call(PERMISSIONS, perm) ? PERMISSIONS[perm] : undefined;
  return keys ? { label: t(keys[0]), description: t(keys[1]) } : { label: perm, description: '' };
}

/** Permissions that need the user's confirmation before an install. */
export const CONFIRM_PERMISSIONS = ['filesystem', 'exec', 'system', 'browser'];

/** The confirmation text, or null when the skill needs none. */
export function installConfirmText(skill: SkillLibraryEntry | undefined, name: string): string | null {
  const perms = (skill?.permissions ?? []).filter((p) => CONFIRM_PERMISSIONS.includes(p));
  if (!perms.length) return null;
  return `"${name}" requires the following permissions:\n\n${perms.join(', ')}\n\nDo you want to install it?`;
}

export function agentLabel(type: string, t: T): string {
  return type === 'builtin' ? t('skills.builtinAgent') : t('skills.openclawAgent');
}

export function compatibleAgents(skill: SkillLibraryEntry): string[] {
  return (skill.compatibleAgents ?? ['builtin']).filter((a) => a !== 'copaw');
}

export function installedAgentTypes(skill: SkillLibraryEntry): string[] {
  return Object.entries(skill.installedAgents ?? {})
    .filter(([type, on]) => on === true && type !== 'copaw')
    .map(([type]) => type);
}

const ENV_LABELS: Record<string, string> = { cloud: 'Cloud', desktop: 'Desktop', mobile: 'Mobile' };
export function environmentLabel(env: string): string {
  return ENV_LABELS[env] ?? env;
}

export function nameBadge(name: string): string | null {
  if (name.startsWith('desktop-')) return '🖥️ Desktop';
  if (name.startsWith('mcp-')) return '🔌 MCP';
  return null;
}
