import { act, renderHook } from '@testing-library/react';
import { en, zh, normalisePlaceholders, translate, translator, useT } from './index';
import { useSettingsStore } from '../stores/settingsStore';

type Tree = Record<string, Record<string, string>>;
const flat = (d: Tree) => Object.entries(d).flatMap(([ns, keys]) => Object.keys(keys).map((k) => `${ns}.${k}`));
const CHINESE = /[\u3400-\u9fff]/;
const placeholders = (s: string) => [...s.matchAll(/%\{(\w+)\}|\{\{(\w+)\}\}/g)].map((m) => m[1] ?? m[2]).sort();

describe('dictionaries', () => {
  test('the same namespaces and keys in both languages and in the same order', () => {
    expect(Object.keys(en).length).toBeGreaterThan(0);
    expect(Object.keys(zh)).toEqual(Object.keys(en));
    expect(flat(zh as unknown as Tree)).toEqual(flat(en as unknown as Tree));
  });

  test('no empty text; the same placeholders in both languages', () => {
    const e = en as unknown as Tree;
    const z = zh as unknown as Tree;
    for (const key of flat(e)) {
      const [ns, k] = key.split('.');
      expect(e[ns][k], key).not.toBe('');
      expect(z[ns][k], key).not.toBe('');
      expect(placeholders(z[ns][k]), key).toEqual(placeholders(e[ns][k]));
    }
  });

  test('the keys with placeholders and their names', () => {
    const withParams = flat(en as unknown as Tree).filter((k) => {
      const [ns, key] = k.split('.');
      return placeholders((en as unknown as Tree)[ns][key]).length > 0;
    });
    expect(withParams.sort()).toEqual(
      [
        'agentStatus.bridgeFailed', 'agentStatus.foreignListener', 'agentStatus.notRunning', 'agentStatus.pairManual',
        'agentStatus.startFailed', 'agentStatus.startedNoHealth',
        'appUpdate.checkFailedOpenSite', 'appUpdate.downloadingPercent', 'chat.downloadFailed', 'chat.remoteImage', 'chat.savedTo', 'chat.uploadFailed', 'dialog.openFailed', 'memory.charCount', 'memory.subtitle', 'memory.updatedAt',
        'settings.resendIn', 'sidebar.companionDays', 'skillDetail.configSaveFailed', 'skills.fileSelected', 'skills.readFileFailed',
        'today.companionDays',
      ].sort(),
    );
  });

  test('both placeholder forms are normalised', () => {
    expect(normalisePlaceholders({ a: { b: '%{x} and {{y}}' } })).toEqual({ a: { b: '{{x}} and {{y}}' } });
  });
});

describe('texts of the views', () => {
  /** Each placeholder filled with its own name in brackets: "{{days}}" -> "<days>". */
  const filled = (text: string) => text.replace(/%\{(\w+)\}|\{\{(\w+)\}\}/g, (_m, a, b) => `<${a ?? b}>`);
  const paramsOf = (text: string) => Object.fromEntries(placeholders(text).map((p) => [p, `<${p}>`]));
  const keysOf = (d: Tree) => flat(d).map((key) => [key, ...key.split('.')] as const);

  // Every text reads in a view as its dictionary writes it: no character of
  // it is taken for a namespace, a nesting or markup by the translator.
  test.each([['en', en], ['zh', zh]] as const)('each %s text is looked up as written', (lng, dict) => {
    const d = dict as unknown as Tree;
    const wrong = keysOf(d).filter(([key, ns, k]) => translate(lng, key, paramsOf(d[ns][k])) !== filled(d[ns][k]));
    expect(wrong).toEqual([]);
  });

  // Changing the stored language changes every text of a view to the other
  // dictionary's, and back.
  test('the language switch turns every text to the chosen language', () => {
    const e = en as unknown as Tree;
    const z = zh as unknown as Tree;
    useSettingsStore.getState().setLocale('en');
    const { result, rerender } = renderHook(() => useT());
    const read = () => keysOf(e).map(([key, ns, k]) => result.current(key, paramsOf(e[ns][k])));
    const english = keysOf(e).map(([, ns, k]) => filled(e[ns][k]));
    const chinese = keysOf(z).map(([, ns, k]) => filled(z[ns][k]));
    expect(read()).toEqual(english);
    act(() => useSettingsStore.getState().setLocale('zh'));
    rerender();
    expect(read()).toEqual(chinese);
    act(() => useSettingsStore.getState().setLocale('en'));
    rerender();
    expect(read()).toEqual(english);
  });

  // The two dictionaries are translations of each other: a text in Chinese
  // has an English one unless it is a name shown in Chinese in both (the
  // service's own Chinese names), and most texts differ.
  test('the languages differ where they should', () => {
    const e = en as unknown as Tree;
    const z = zh as unknown as Tree;
    const chineseInEnglish = keysOf(e).filter(([, ns, k]) => CHINESE.test(e[ns][k]));
    const same = keysOf(e).filter(([, ns, k]) => e[ns][k] === z[ns][k]);
    expect(same.length).toBeLessThan(flat(e).length / 2);
    // Every English text written in Chinese is written the same in Chinese.
    expect(chineseInEnglish.filter(([, ns, k]) => e[ns][k] !== z[ns][k])).toEqual([]);
  });
});

describe('lookup', () => {
  test.each([
    ['en', 'appUpdate.downloadingPercent', { pct: 42 }, 'Downloading 42%'],
    ['zh', 'appUpdate.downloadingPercent', { pct: 42 }, '正在下载 42%'],
    ['zh', 'settings.resendIn', { seconds: 57 }, '57秒后重发'],
    ['en', 'settings.resendIn', { seconds: 57 }, 'Resend in 57s'],
    ['en', 'memory.charCount', { count: 12 }, '12 chars'],
    ['zh', 'memory.updatedAt', { time: '10:00' }, '更新于 10:00'],
    ['en', 'today.companionDays', { days: 3 }, 'Day 3 together'],
    ['zh', 'memory.subtitle', { days: 1 }, '已陪伴你 1 天'],
    ['en', 'skills.fileSelected', { name: 'a<b>.md' }, 'File loaded: a<b>.md'],
    ['en', 'skillDetail.configSaveFailed', { error: 'Not connected' }, 'Not saved: Not connected'],
    ['zh', 'skillDetail.configSaveFailed', { error: 'Not connected' }, '保存失败：Not connected'],
    ['zh', 'status.connected', undefined, '已连接'],
    ['en', 'sidebar.clearChat', undefined, 'Clear Chat'],
    ['en', 'chat.privateMode', undefined, '秘洞模式'],
    ['zh', 'chat.privateModeNote', undefined, '— 消息不会保存到本地'],
  ])('%s %s', (lng, key, params, want) => {
    expect(translate(lng, key, params as Record<string, unknown> | undefined)).toBe(want);
  });

  test('a key missing in zh falls back to en', () => {
    translator.addResource('en', 'translation', 'extra.only', 'English only');
    expect(translate('zh', 'extra.only')).toBe('English only');
  });

  test('useT follows the stored locale whatever the browser language', () => {
    useSettingsStore.getState().setLocale('en');
    const { result, rerender } = renderHook(() => useT());
    expect(result.current('chat.send')).toBe('Send');
    act(() => useSettingsStore.getState().setLocale('zh'));
    rerender();
    expect(result.current('chat.send')).toBe('发送');
  });
});
