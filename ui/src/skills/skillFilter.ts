import { CATEGORIES } from './skillTexts';
import type { SkillLibraryEntry } from './types';

export interface SkillGroup {
  /** null: one group without a header */
  header: string | null;
  category: string;
  skills: SkillLibraryEntry[];
}

export function filterSkills(list: SkillLibraryEntry[], category: string, search: string): SkillLibraryEntry[] {
  let out = list;
  if (category !== 'all') out = out.filter((s) => s.category === category);
  if (search.trim() !== '') {
    const q = search.toLowerCase();
    const has = (v: unknown) => typeof v === 'string' && v.toLowerCase().includes(q);
    out = out.filter(
      (s) =>
        has(s.name) ||
        has(s.description) ||
        Object.values(s.locales ?? {}).some((loc) => has(loc?.displayName) || has(loc?.description)),
    );
  }
  return out;
}

/** The category of a skill that names none. */
export const DEFAULT_CATEGORY = 'general';

export function groupSkills(list: SkillLibraryEntry[], category: string): SkillGroup[] {
  if (category !== 'all') return list.length ? [{ header: null, category, skills: list }] : [];
  const groups = new Map<string, SkillLibraryEntry[]>();
  for (const s of list) {
    const cat = s.category || DEFAULT_CATEGORY;
    if (!groups.has(cat)) groups.set(cat, []);
    groups.get(cat)!.push(s);
  }
  return [...groups.entries()].map(([cat, skills]) => {
    const icon = CATEGORIES.find((c) => c.key === cat)?.icon ?? '📦';
    const name = cat.charAt(0).toUpperCase() + cat.slice(1);
    return { header: `${icon} ${name} ${skills.length}`, category: cat, skills };
  });
}
