import { migrateSettings, replaceLegacyHosts } from './settingsMigration';
import { LEGACY_HOSTS, LEGACY_HOST_3200, SERVICE_HOST } from '../config';

type Case = { name: string; from: number; stored: Record<string, unknown>; expect: Record<string, unknown>; absent?: string[] };

const cases: Case[] = [
  {
    name: 'openclaw self-hosted local on port 19000',
    from: 10,
    stored: { mode: 'openclaw', openclawUrl: 'ws://gw.example:1', openclawSubMode: 'selfhosted', selfhostedType: 'local', localOpenclawPort: 19000, openclawToken: 'tok', bridgeEnabled: true },
    expect: { mode: 'openclaw', agentId: 'openclaw', agentSubMode: 'direct', agentUrl: 'ws://127.0.0.1:19000', agentToken: 'tok', agentBridgeEnabled: true },
  },
  {
    name: 'openclaw self-hosted without an address becomes cloud deploy',
    from: 10,
    stored: { mode: 'openclaw', openclawSubMode: 'selfhosted', selfhostedType: 'local', localOpenclawPort: 19000 },
    expect: { openclawSubMode: 'deploy', deployType: 'cloud', agentSubMode: 'direct', agentUrl: '', agentToken: '' },
  },
  {
    name: 'openclaw self-hosted remote',
    from: 9,
    stored: { mode: 'openclaw', openclawUrl: 'wss://gw.example', openclawSubMode: 'selfhosted', selfhostedType: 'remote' },
    expect: { agentSubMode: 'direct', agentUrl: 'wss://gw.example', agentToken: '' },
  },
  {
    name: 'openclaw local deploy',
    from: 10,
    stored: { mode: 'openclaw', openclawSubMode: 'deploy', deployType: 'local', localOpenclawInstalled: true, localOpenclawPort: 0, localOpenclawAutoStart: false },
    expect: { agentSubMode: 'deploy', deployTemplateId: 'openclaw', localAgentInstalled: true, localAgentPort: 18789, localAgentAutoStart: false, localAgentAutoBridge: true, agentBridgeEnabled: false },
  },
  {
    name: 'desktop mode becomes builtin with own key',
    from: 3,
    stored: { mode: 'desktop' },
    expect: { mode: 'builtin', builtinSubMode: 'byok', selfhostedType: 'remote', agentSubMode: 'direct', agentId: 'openclaw', localAgentPort: 18789 },
  },
  {
    name: 'empty builtin sub-mode is free; old gateway field removed',
    from: 5,
    stored: { mode: 'builtin', builtinSubMode: '', bridgeGatewayUrl: 'ws://x' },
    expect: { builtinSubMode: 'free', deployModelMode: 'default', deployProvider: 'deepseek', localCopawPort: 8088, copawBridgeEnabled: false },
    absent: ['bridgeGatewayUrl'],
  },
  {
    name: 'copaw hosted becomes a local deploy with its model settings',
    from: 10,
    stored: { mode: 'copaw', copawSubMode: 'hosted', localCopawInstalled: true, localCopawPort: 9000, copawBridgeEnabled: true, copawDeployModelMode: 'custom', copawDeployApiKey: 'k' },
    expect: { copawSubMode: 'deploy', agentId: 'copaw', agentSubMode: 'deploy', deployTemplateId: 'copaw', localAgentInstalled: true, localAgentPort: 9000, agentBridgeEnabled: true, deployModelMode: 'custom', deployProvider: 'deepseek', deployApiKey: 'k', deployModel: '' },
  },
  {
    name: 'copaw deploy with default model keeps the deploy model settings',
    from: 10,
    stored: { mode: 'copaw', copawSubMode: 'deploy', copawDeployModelMode: 'default', deployProvider: 'x' },
    expect: { deployModelMode: 'default', deployProvider: 'x', localAgentPort: 8088, localAgentInstalled: false },
  },
  {
    name: 'copaw self-hosted',
    from: 10,
    stored: { mode: 'copaw', copawSubMode: 'selfhosted', copawUrl: 'http://c', copawToken: 't' },
    expect: { agentSubMode: 'direct', agentUrl: 'http://c', agentToken: 't' },
  },
  {
    name: 'a newer stored version skips the agent step',
    from: 12,
    stored: { mode: 'openclaw', openclawSubMode: 'deploy', deployType: 'local' },
    expect: { mode: 'openclaw' },
    absent: ['agentId', 'agentSubMode', 'agentUrl'],
  },
];

describe('settings migration', () => {
  test.each(cases)('$name', ({ stored, from, expect: want, absent }) => {
    const out = migrateSettings(stored, from);
    for (const [k, v] of Object.entries(want)) expect(out[k]).toEqual(v);
    for (const k of absent ?? []) expect(out).not.toHaveProperty(k);
  });

  test('does not change the stored object', () => {
    const stored = { mode: 'desktop' };
    migrateSettings(stored, 1);
    expect(stored).toEqual({ mode: 'desktop' });
  });

  test.each([
    [`ws://${LEGACY_HOSTS[0]}:3100/ws`, `ws://${SERVICE_HOST}:3100/ws`],
    [`wss://${LEGACY_HOSTS[1]}/ws`, `wss://${SERVICE_HOST}/ws`],
    [`ws://${LEGACY_HOSTS[2]}/ws?h=${LEGACY_HOSTS[2]}`, `ws://${SERVICE_HOST}/ws?h=${LEGACY_HOSTS[2]}`],
    [`ws://${LEGACY_HOST_3200}/ws`, `ws://${SERVICE_HOST}:3100/ws`],
    ['ws://127.0.0.1:4000/ws', 'ws://127.0.0.1:4000/ws'],
  ])('server address %s -> %s', (from, to) => {
    expect(replaceLegacyHosts(from)).toBe(to);
    expect(migrateSettings({ serverUrl: from }, 10).serverUrl).toBe(to);
  });

  test('a non-text server address is left alone', () => {
    expect(migrateSettings({ serverUrl: 5 }, 10).serverUrl).toBe(5);
  });
});
