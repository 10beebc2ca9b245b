export interface SkillLocaleTexts {
  displayName?: string;
  description?: string;
  functions?: Record<string, string>;
}

export interface SkillFunction {
  name: string;
  description: string;
}

export interface SkillLibraryEntry {
  name: string;
  description: string;
  locales?: Record<string, SkillLocaleTexts>;
  category?: string;
  featured?: boolean;
  emoji?: string;
  version?: string;
  author?: string;
  visibility?: 'private' | 'public' | string;
  skillType?: string;
  audit?: string;
  compatibleAgents?: string[];
  installedAgents?: Record<string, boolean>;
  installed?: boolean;
  isDefault?: boolean;
  environments?: string[];
  installCount?: number;
  permissions?: string[];
  functions?: SkillFunction[];
}

export interface SkillConfigField {
  key: string;
  label: string;
  required?: boolean;
  description?: string;
  secret?: boolean;
}

/** A skill.config.response payload as it arrives (checked before use). */
export interface SkillConfigPayload {
  skillName?: unknown;
  fields?: unknown;
  config?: unknown;
}

/** The parts of the page's server link the skill views use. */
export interface SkillLink {
  connected: boolean;
  requestSkillConfig: (skillName: string) => Promise<unknown>;
  saveSkillConfig: (skillName: string, config: Record<string, unknown>) => Promise<unknown>;
  setOnSkillConfig: (listener: ((payload: SkillConfigPayload) => void) | null) => void;
  uninstallSkill: (name: string, agentType?: string) => Promise<unknown>;
}
