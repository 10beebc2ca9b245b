// @vitest-environment node
import { settingsDefaults } from '../stores/settingsStore';
import { AgentSettings, LOCAL_GATEWAY_URL, autoStartPlan, bridgePlan, chooseLink, copawTarget, openclawTarget } from './linkChoice';

const base: AgentSettings = { ...settingsDefaults };
const s = (over: Partial<AgentSettings>): AgentSettings => ({ ...base, ...over });

test.each([
  ['builtin mode', {}, { openclaw: false, copaw: false }],
  ['openclaw selfhosted without address', { mode: 'openclaw', openclawSubMode: 'selfhosted' }, { openclaw: true, copaw: false }],
  ['openclaw deploy cloud', { mode: 'openclaw', openclawSubMode: 'deploy', deployType: 'cloud' }, { openclaw: false, copaw: false }],
  ['openclaw deploy local installed', { mode: 'openclaw', openclawSubMode: 'deploy', deployType: 'local', localOpenclawInstalled: true }, { openclaw: true, copaw: false }],
  ['openclaw deploy local not installed', { mode: 'openclaw', openclawSubMode: 'deploy', deployType: 'local' }, { openclaw: false, copaw: false }],
  ['openclaw agent direct with url', { mode: 'openclaw', openclawSubMode: 'deploy', agentSubMode: 'direct', agentUrl: 'ws://a' }, { openclaw: true, copaw: false }],
  ['openclaw agent deploy template', { mode: 'openclaw', agentSubMode: 'deploy', deployTemplateId: 'openclaw', localAgentInstalled: true }, { openclaw: true, copaw: false }],
  ['copaw deploy installed', { mode: 'copaw', copawSubMode: 'deploy', localCopawInstalled: true }, { openclaw: false, copaw: true }],
  ['copaw selfhosted with url', { mode: 'copaw', copawSubMode: 'selfhosted', copawUrl: 'http://c' }, { openclaw: false, copaw: true }],
  ['copaw selfhosted without url', { mode: 'copaw', copawSubMode: 'selfhosted' }, { openclaw: false, copaw: false }],
  ['copaw agent deploy template', { mode: 'copaw', copawSubMode: 'x', agentSubMode: 'deploy', deployTemplateId: 'copaw', localAgentInstalled: true }, { openclaw: false, copaw: true }],
])('link choice: %s', (_n, over, expected) => {
  const c = chooseLink(s(over));
  expect({ openclaw: c.openclaw, copaw: c.copaw }).toEqual(expected);
  expect(c.inUse).toBe(expected.openclaw || expected.copaw);
});

test.each([
  ['agent deploy template', { agentSubMode: 'deploy', deployTemplateId: 'openclaw', localOpenclawInstalled: true, localOpenclawToken: 'lt', agentUrl: 'ws://a' }, { url: LOCAL_GATEWAY_URL, token: 'lt', localPort: 18789 }],
  ['agent url', { agentUrl: 'ws://a', agentToken: 'at', localOpenclawInstalled: true }, { url: 'ws://a', token: 'at' }],
  ['selfhosted local installed', { openclawSubMode: 'selfhosted', selfhostedType: 'local', localOpenclawInstalled: true, localOpenclawToken: 'lt', openclawUrl: 'ws://o' }, { url: LOCAL_GATEWAY_URL, token: 'lt', localPort: 18789 }],
  ['selfhosted remote', { openclawSubMode: 'selfhosted', selfhostedType: 'remote', localOpenclawInstalled: true, openclawUrl: 'ws://o', openclawToken: 'ot' }, { url: 'ws://o', token: 'ot' }],
  ['nothing', { openclawSubMode: 'selfhosted' }, { url: '', token: '' }],
])('OpenClaw address: %s', (_n, over, expected) => {
  expect(openclawTarget(s(over))).toEqual(expected);
});

test.each([
  ['agent deploy', { agentSubMode: 'deploy', deployTemplateId: 'copaw', localCopawInstalled: true, localAgentPort: 9000 }, 'http://127.0.0.1:9000'],
  ['agent deploy without agent port', { agentSubMode: 'deploy', deployTemplateId: 'copaw', localAgentInstalled: true, localAgentPort: 0, localCopawPort: 8100 }, 'http://127.0.0.1:8100'],
  ['agent url', { agentUrl: 'http://remote' }, 'http://remote'],
  ['copaw deploy', { copawSubMode: 'deploy', localCopawInstalled: true, localCopawPort: 0 }, 'http://127.0.0.1:8088'],
  ['copaw url', { copawSubMode: 'selfhosted', copawUrl: 'http://c' }, 'http://c'],
])('CoPaw address: %s', (_n, over, expected) => {
  expect(copawTarget(s(over))).toBe(expected);
});

test.each([
  ['agent deploy openclaw', { mode: 'openclaw', agentSubMode: 'deploy', deployTemplateId: 'openclaw', localAgentInstalled: true, localAgentPort: 0 },
    [{ runtime: 'openclaw', command: 'start_local_openclaw', args: { port: 18789, userId: 'u' }, bridgeFlag: 'agentBridgeEnabled' }]],
  ['agent deploy copaw', { mode: 'copaw', agentSubMode: 'deploy', deployTemplateId: 'copaw', localAgentInstalled: true, localAgentPort: 8090, localAgentAutoBridge: false },
    [{ runtime: 'copaw', command: 'start_local_copaw', args: { port: 8090 }, bridgeFlag: null }]],
  ['agent deploy, mode mismatch: nothing else runs', { mode: 'copaw', agentSubMode: 'deploy', deployTemplateId: 'openclaw', localAgentInstalled: true, copawSubMode: 'deploy', localCopawInstalled: true }, []],
  ['openclaw deploy local', { mode: 'openclaw', openclawSubMode: 'deploy', deployType: 'local', localOpenclawInstalled: true, localOpenclawPort: 18800 },
    [{ runtime: 'openclaw', command: 'start_local_openclaw', args: { port: 18800, userId: 'u' }, bridgeFlag: 'bridgeEnabled' }]],
  ['openclaw selfhosted remote', { mode: 'openclaw', openclawSubMode: 'selfhosted', selfhostedType: 'remote', localOpenclawInstalled: true }, []],
  ['openclaw auto-start off', { mode: 'openclaw', openclawSubMode: 'deploy', deployType: 'local', localOpenclawInstalled: true, localOpenclawAutoStart: false }, []],
  ['copaw deploy', { mode: 'copaw', copawSubMode: 'deploy', localCopawInstalled: true },
    [{ runtime: 'copaw', command: 'start_local_copaw', args: { port: 8088 }, bridgeFlag: 'copawBridgeEnabled' }]],
])('auto-start: %s', (_n, over, expected) => {
  expect(autoStartPlan(s(over), 'u')).toEqual(expected);
});

test('bridge plan', () => {
  const st = { ...s({ mode: 'openclaw', bridgeEnabled: true, openclawToken: 'ot', agentToken: 'at' }), serverUrl: 'wss://h/ws' };
  expect(bridgePlan(st, true, 'tok').openclaw).toEqual({ serverUrl: 'wss://h/ws', token: 'tok', gatewayUrl: LOCAL_GATEWAY_URL, gatewayPort: 18789, gatewayToken: 'ot' });
  expect(bridgePlan(st, false, 'tok').openclaw).toBeNull();
  expect(bridgePlan(st, true, '').openclaw).toBeNull();
  const cp = { ...s({ mode: 'copaw', agentBridgeEnabled: true, localAgentPort: 0, localCopawPort: 8099 }), serverUrl: 'wss://h/ws' };
  expect(bridgePlan(cp, true, 'tok')).toEqual({ openclaw: null, copaw: { serverUrl: 'wss://h/ws', token: 'tok', baseUrl: 'http://127.0.0.1:8099' } });
});
