import { displayDescription, displayName, functionDescription, nameBadge, permissionTexts, environmentLabel } from './skillTexts';

const t = (k: string) => `T(${k})`;
const skill = {
  name: 'stocks',
  description: 'Stock helper',
  functions: [{ name: 'quote', description: 'Get a quote' }],
  locales: { zh: { displayName: '股票', functions: { quote: '报价' } } },
};

test('texts come from the stored locale, else the entry', () => {
  expect(displayName(skill, 'zh')).toBe('股票');
  expect(displayName(skill, 'en')).toBe('stocks');
  expect(displayDescription(skill, 'zh')).toBe('Stock helper');
  expect(functionDescription(skill, skill.functions[0], 'zh')).toBe('报价');
  expect(functionDescription(skill, skill.functions[0], 'en')).toBe('Get a quote');
});

test.each([
  ['network', 'T(skillDetail.permNetwork)', 'T(skillDetail.permNetworkDesc)'],
  ['camera', 'T(skillDetail.permCamera)', 'T(skillDetail.permCameraDesc)'],
  ['telepathy', 'telepathy', ''],
  ['constructor', 'constructor', ''],
])('permission %s', (p, label, desc) => {
  expect(permissionTexts(p, t)).toEqual({ label, description: desc });
});

test.each([
  ['desktop-files', '🖥️ Desktop'],
  ['mcp-github', '🔌 MCP'],
  ['weather', null],
])('name badge of %s', (n, b) => expect(nameBadge(n)).toBe(b));

test('environment labels', () => {
  expect(['cloud', 'desktop', 'mobile', 'watch'].map(environmentLabel)).toEqual(['Cloud', 'Desktop', 'Mobile', 'watch']);
});
