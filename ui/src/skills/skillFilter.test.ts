import { filterSkills, groupSkills } from './skillFilter';
import { installConfirmText, compatibleAgents, installedAgentTypes, auditInfo } from './skillTexts';
import { markInstalled } from './skillsApi';
import type { SkillLibraryEntry } from './types';

const S = (name: string, extra: Partial<SkillLibraryEntry> = {}): SkillLibraryEntry => ({
  name,
  description: `${name} helper`,
  functions: [],
  ...extra,
});

const list = [
  S('weather', { category: 'tools' }),
  S('notes', { category: 'productivity', description: 'take notes' }),
  S('stocks', { category: 'finance', locales: { zh: { displayName: '股票助手', description: '行情 查询' } } }),
  S('poems', { description: 'write a poem' }),
  S('timer', { category: 'tools', description: 'count down' }),
];

test.each<[string, string, string[]]>([
  ['all', '', ['weather', 'notes', 'stocks', 'poems', 'timer']],
  ['all', '   ', ['weather', 'notes', 'stocks', 'poems', 'timer']], // only spaces: no filter
  ['all', 'WEATHER', ['weather']],
  ['all', '股票', ['stocks']], // match in a translation
  ['all', ' 查询', ['stocks']], // leading space kept: matches only texts holding that space
  ['all', ' notes', ['notes']],
  ['all', ' weather', []],
  ['tools', '', ['weather', 'timer']],
  ['tools', 'count', ['timer']],
  ['creative', '', []],
  ['all', 'zzz', []],
])('category %s, search %j', (cat, q, want) => {
  expect(filterSkills(list, cat, q).map((s) => s.name)).toEqual(want);
});

test('grouping with category all keeps the order of first appearance', () => {
  const groups = groupSkills(list, 'all');
  expect(groups.map((g) => g.header)).toEqual(['🛠️ Tools 2', '⚡ Productivity 1', '💰 Finance 1', '📦 General 1']);
  expect(groups[0].skills.map((s) => s.name)).toEqual(['weather', 'timer']);
  expect(groupSkills([S('x', { category: 'odd' })], 'all')[0].header).toBe('📦 Odd 1');
  const one = groupSkills(filterSkills(list, 'tools', ''), 'tools');
  expect(one).toHaveLength(1);
  expect(one[0].header).toBeNull();
  expect(groupSkills([], 'all')).toEqual([]);
});

test.each<[string[] | undefined, string | null]>([
  [undefined, null],
  [['network'], null],
  [['network', 'contacts', 'camera', 'location'], null],
  [['exec', 'network', 'filesystem'], '"sk" requires the following permissions:\n\nexec, filesystem\n\nDo you want to install it?'],
  [['browser'], '"sk" requires the following permissions:\n\nbrowser\n\nDo you want to install it?'],
  [['system', 'browser', 'exec', 'filesystem'], '"sk" requires the following permissions:\n\nsystem, browser, exec, filesystem\n\nDo you want to install it?'],
])('permissions %j ask %j', (perms, want) => {
  expect(installConfirmText(S('sk', { permissions: perms }), 'sk')).toBe(want);
});

test('compatibility and installed-for leave copaw out', () => {
  expect(compatibleAgents(S('a', { compatibleAgents: ['copaw'] }))).toEqual([]);
  expect(compatibleAgents(S('a'))).toEqual(['builtin']);
  expect(installedAgentTypes(S('a', { installedAgents: { copaw: true } }))).toEqual([]);
  expect(installedAgentTypes(S('a', { installedAgents: { builtin: true, openclaw: false } }))).toEqual(['builtin']);
});

test('audit levels: unknown values count as unreviewed', () => {
  expect(auditInfo('platform').label).toBe('Official');
  expect(auditInfo('ecosystem').color).toBe('#eab308');
  expect(auditInfo('weird').label).toBe('Unreviewed');
  expect(auditInfo('toString').label).toBe('Unreviewed');
  expect(auditInfo(undefined).color).toBe('#9ca3af');
});

test('install and uninstall marks', () => {
  const a = markInstalled(S('a', { installedAgents: { openclaw: true } }), 'builtin', true);
  expect(a.installedAgents).toEqual({ openclaw: true, builtin: true });
  expect(a.installed).toBe(true);
  const b = markInstalled(S('b', { installed: true, installedAgents: { builtin: true } }), 'builtin', false);
  expect(b.installedAgents).toEqual({});
  expect(b.installed).toBe(false);
});
