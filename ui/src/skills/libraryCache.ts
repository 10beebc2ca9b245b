import type { SkillLibraryEntry } from './types';

// The last library list, kept for as long as the page is loaded.
const cache = new Map<string, SkillLibraryEntry[]>();
const KEY = 'library';

export const libraryCache = {
  get: (): SkillLibraryEntry[] | undefined => cache.get(KEY),
  set: (list: SkillLibraryEntry[]) => void cache.set(KEY, list),
  clear: () => void cache.delete(KEY),
};
