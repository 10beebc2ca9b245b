import { act, renderHook } from '@testing-library/react';
import { en, zh, normalisePlaceholders, translate, translator, useT } from './index';
import { useSettingsStore } from '../stores/settingsStore';

type Tree = Record<string, Record<string, string>>;
const flat = (d: Tree) => Object.entries(d).flatMap(([ns, keys]) => Object.keys(keys).map((k) => `${ns}.${k}`));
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
        'appUpdate.downloadingPercent', 'chat.downloadFailed', 'chat.remoteImage', 'chat.savedTo', 'chat.uploadFailed', 'dialog.openFailed', 'memory.charCount', 'memory.subtitle', 'memory.updatedAt',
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
  // Each keeps the words the view showed before it came from the dictionaries;
  // one text given means the same words in both languages.
  test.each<[string, string, string?]>([
    ['sidebar.appName', '欧霖'],
    ['sidebar.companionDays', '陪伴你第 {{days}} 天'],
    ['sidebar.skills', 'Skills'],
    ['chat.agentPush', 'Agent Push'],
    ['chat.aiGenerated', '由 AI 生成'],
    ['chat.backtestLink', '在交易推演助手查看完整分析'],
    ['chat.showMarkdown', 'Markdown'],
    ['chat.download', 'Download'],
    ['chat.savedTo', 'Saved to {{path}}'],
    ['chat.openclawToolExamples', 'chat, terminal, browser, ...'],
    ['settings.loginTitle', 'ORLIX'],
    ['settings.loginFailed', 'Login failed'],
    ['settings.registerFailed', 'Registration failed'],
    ['settings.resetFailed', 'Reset failed'],
    ['settings.sendCodeFailed', 'Failed'],
    ['settings.close', 'close'],
    ['settings.languageZh', '中文'],
    ['settings.languageEn', 'English'],
    ['settings.aboutApp', 'ORLIX Desktop', 'ORLIX 桌面版'],
    ['settings.customerService', 'ORLIX Service', '欧霖客服'],
    ['settings.changelog', 'Changelog', '版本日志'],
    ['memory.back', '← Back'],
    ['status.bridge', 'Bridge'],
    ['skills.proTools', '专业工作台'],
    ['skills.proBacktest', '交易推演助手'],
    ['skills.proBacktestStrategies', '13种策略 · 5000+只A股 · AI对话式分析'],
    ['skills.proBacktestFeatures', 'K线图 · 基本面画像 · 策略回测 · 模拟练习'],
    ['skills.proMore', '更多专业工具即将上线'],
    ['skills.aiGenerateBack', 'Back'],
    ['skills.describeRequired', 'Please describe the skill you want.'],
    ['skills.skillMdSample', '# skill-name\n\nDescription of the skill...\n\n## functions\n\n### my_function\n\nWhat it does...'],
    ['skills.readFileFailed', 'Failed to read file: {{error}}'],
    ['skills.unknownError', 'Unknown error'],
    ['skillDetail.by', 'by'],
    ['skillDetail.configLoading', 'Loading...'],
    ['registerSkill.title', 'Register External Skill'],
    ['registerSkill.back', 'Back'],
    ['registerSkill.name', 'Skill Name *'],
    ['registerSkill.namePlaceholder', 'my-skill'],
    ['registerSkill.description', 'Description'],
    ['registerSkill.descriptionPlaceholder', 'What does this skill do?'],
    ['registerSkill.endpoint', 'Endpoint URL *'],
    ['registerSkill.endpointPlaceholder', 'https://api.example.com/skill'],
    ['registerSkill.function', 'Function Definition'],
    ['registerSkill.functionName', 'Function Name *'],
    ['registerSkill.functionNamePlaceholder', 'do_something'],
    ['registerSkill.functionDescription', 'Function Description'],
    ['registerSkill.functionDescriptionPlaceholder', 'Describe what this function does'],
    ['registerSkill.hintBefore', 'Your endpoint will receive POST requests with'],
    ['registerSkill.hintAfter', 'and should return a JSON response.'],
    ['registerSkill.registering', 'Registering...'],
    ['registerSkill.submit', 'Register Skill'],
    ['vault.setupTitle', '设置秘洞密码'],
    ['vault.unlockTitle', '输入秘洞密码'],
    ['vault.setupHint', '首次使用，请设置一个密码保护你的私密空间'],
    ['vault.setupPlaceholder', '设置密码（至少4位）'],
    ['vault.unlockPlaceholder', '输入密码'],
    ['vault.confirmPlaceholder', '确认密码'],
    ['vault.cancel', '取消'],
    ['vault.setupSubmit', '设置并进入'],
    ['vault.unlockSubmit', '解锁'],
    ['vault.passwordRequired', '请输入密码'],
    ['vault.passwordTooShort', '密码至少4位'],
    ['vault.passwordMismatch', '两次密码不一致'],
    ['changelog.preTitle', 'New Version Available', '欧霖有新版本啦'],
    ['changelog.prePrimary', 'Update Now', '立即更新'],
    ['changelog.preSecondary', 'Later', '稍后'],
    ['changelog.postTitle', 'What\'s New in This Version', '欧霖升级了，看看新功能'],
    ['changelog.postPrimary', 'Got It', '我知道了'],
    ['changelog.postSecondary', 'View Full Changelog', '查看完整日志'],
    ['changelog.updateRequired', 'Update Required', '建议立即更新'],
    ['frames.customerService', '欧霖客服'],
    ['frames.back', '返回'],
    ['frames.backtest', '交易推演助手'],
    ['frames.backToChat', '返回对话'],
    ['dialog.ok', 'OK', '确定'],
    ['dialog.cancel', 'Cancel', '取消'],
  ])('%s', (key, enText, zhText = enText) => {
    const [ns, k] = key.split('.');
    expect((en as unknown as Tree)[ns][k]).toBe(enText);
    expect((zh as unknown as Tree)[ns][k]).toBe(zhText);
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
