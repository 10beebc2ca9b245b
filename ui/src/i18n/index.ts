// The page's translator: two dictionaries ("en", "zh") with the same keys.
// Texts use two placeholder forms, "{{x}}" and "%{x}"; both are brought to
// the translator's own form when the dictionaries load.
import i18next, { type TFunction } from 'i18next';
import { useCallback } from 'react';
import en from './en';
import zh from './zh';
import { useSettingsStore } from '../stores/settingsStore';

export type Locale = 'en' | 'zh';
type Tree = { [k: string]: string | Tree };

/** Rewrites every "%{name}" placeholder as "{{name}}", at every depth. */
export function normalisePlaceholders<T extends Tree>(tree: T): T {
  const out: Tree = {};
  for (const [k, v] of Object.entries(tree)) {
    out[k] = typeof v === 'string' ? v.replace(/%\{\s*(\w+)\s*\}/g, '{{$1}}') : normalisePlaceholders(v);
  }
  return out as T;
}

/** The browser's language as one of ours. */
export function browserLocale(): Locale {
  const lang = typeof navigator !== 'undefined' ? navigator.language || '' : '';
  return lang.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

export const translator = i18next.createInstance();
void translator.init({
  resources: {
    en: { translation: normalisePlaceholders(en as unknown as Tree) },
    zh: { translation: normalisePlaceholders(zh as unknown as Tree) },
  },
  lng: browserLocale(),
  fallbackLng: 'en',
  initImmediate: false,
  interpolation: { escapeValue: false },
  returnNull: false,
});

export type T = (key: string, params?: Record<string, unknown>) => string;

/** Looks a text up in the given language (falling back to "en"). */
export function translate(locale: string, key: string, params?: Record<string, unknown>): string {
  const lng = locale === 'zh' ? 'zh' : 'en';
  if (translator.language !== lng) void translator.changeLanguage(lng);
  const t: TFunction = translator.getFixedT(lng);
  return t(key, params ?? {}) as string;
}

/** The lookup of the views: follows the stored `locale` of the settings store. */
export function useT(): T {
  const locale = useSettingsStore((s) => s.locale);
  return useCallback((key: string, params?: Record<string, unknown>) => translate(locale, key, params), [locale]);
}

/** "zh" when the stored locale is "zh", else "en" (for texts chosen outside the dictionaries). */
export function useLocale(): Locale {
  return useSettingsStore((s) => (s.locale === 'zh' ? 'zh' : 'en'));
}

export { en, zh };
