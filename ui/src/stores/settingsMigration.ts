// Brings a stored settings state of an earlier version up to version 11.
import { LEGACY_HOSTS, LEGACY_HOST_3200, LOCAL_GATEWAY_PORT, SERVICE_HOST } from '../config';

export const SETTINGS_VERSION = 11;

type S = Record<string, unknown>;

/** Missing, empty text or 0. */
const isEmpty = (v: unknown) => v === undefined || v === null || v === '' || v === 0;
/** Missing. */
const isUnset = (v: unknown) => v === undefined;
const orEmpty = (v: unknown) => (isUnset(v) || v === null ? '' : v);
const orPort = (v: unknown, port: number) => (isEmpty(v) ? port : v);

/** Replaces the addresses of earlier servers in a link address (each at its first occurrence). */
export function replaceLegacyHosts(url: string): string {
  let out = url;
  for (const host of LEGACY_HOSTS) out = out.replace(host, SERVICE_HOST);
  out = out.replace(LEGACY_HOST_3200, `${SERVICE_HOST}:3100`);
  return out;
}

/** The nine migration steps, applied to a copy of `stored` written by version `fromVersion`. */
export function migrateSettings(stored: unknown, fromVersion: number): S {
  const s: S = stored && typeof stored === 'object' ? { ...(stored as S) } : {};

  // 1
  if (isEmpty(s.openclawUrl) && s.openclawSubMode === 'selfhosted') s.openclawSubMode = 'hosted';
  // 2
  if (s.mode === 'desktop') {
    s.mode = 'builtin';
    s.builtinSubMode = 'byok';
  }
  // 3
  if (isEmpty(s.builtinSubMode)) s.builtinSubMode = 'free';
  if (isEmpty(s.selfhostedType)) s.selfhostedType = 'remote';
  // 4
  delete s.bridgeGatewayUrl;
  // 5
  if (s.openclawSubMode === 'hosted') {
    s.openclawSubMode = 'deploy';
    s.deployType = 'cloud';
  }
  // 6
  const fillEmpty: S = {
    deployType: 'cloud',
    localOpenclawToken: '',
    localOpenclawPort: LOCAL_GATEWAY_PORT,
    deployModelMode: 'default',
    deployProvider: 'deepseek',
    deployApiKey: '',
    deployModel: '',
    localCopawPort: 8088,
  };
  for (const [k, v] of Object.entries(fillEmpty)) if (isEmpty(s[k])) s[k] = v;
  const fillUnset: S = {
    localOpenclawInstalled: false,
    localOpenclawAutoStart: true,
    localOpenclawAutoBridge: true,
    localCopawInstalled: false,
    localCopawAutoStart: true,
    localCopawAutoBridge: true,
    copawBridgeEnabled: false,
  };
  for (const [k, v] of Object.entries(fillUnset)) if (isUnset(s[k])) s[k] = v;
  // 7
  if (s.copawSubMode === 'hosted') s.copawSubMode = 'deploy';
  // 8
  if (typeof s.serverUrl === 'string') s.serverUrl = replaceLegacyHosts(s.serverUrl);
  // 9
  if (fromVersion < SETTINGS_VERSION) {
    if (s.mode === 'openclaw') {
      s.agentId = 'openclaw';
      if (s.openclawSubMode === 'selfhosted') {
        s.agentSubMode = 'direct';
        if (s.selfhostedType === 'local') {
          s.agentUrl = 'ws://127.0.0.1:' + String(orPort(s.localOpenclawPort, LOCAL_GATEWAY_PORT));
          s.agentToken = orEmpty(s.openclawToken);
          s.agentBridgeEnabled = s.bridgeEnabled ?? false;
        } else {
          s.agentUrl = orEmpty(s.openclawUrl);
          s.agentToken = orEmpty(s.openclawToken);
        }
      } else if (s.openclawSubMode === 'deploy') {
        if (s.deployType === 'local') {
          s.agentSubMode = 'deploy';
          s.deployTemplateId = 'openclaw';
          s.localAgentInstalled = s.localOpenclawInstalled ?? false;
          s.localAgentPort = orPort(s.localOpenclawPort, LOCAL_GATEWAY_PORT);
          s.localAgentAutoStart = s.localOpenclawAutoStart !== false;
          s.localAgentAutoBridge = s.localOpenclawAutoBridge !== false;
          s.agentBridgeEnabled = s.bridgeEnabled ?? false;
        } else {
          s.agentSubMode = 'direct';
          s.agentUrl = orEmpty(s.openclawUrl);
          s.agentToken = orEmpty(s.openclawToken);
        }
      }
    } else if (s.mode === 'copaw') {
      s.agentId = 'copaw';
      if (s.copawSubMode === 'selfhosted') {
        s.agentSubMode = 'direct';
        s.agentUrl = orEmpty(s.copawUrl);
        s.agentToken = orEmpty(s.copawToken);
      } else if (s.copawSubMode === 'deploy') {
        s.agentSubMode = 'deploy';
        s.deployTemplateId = 'copaw';
        s.localAgentInstalled = s.localCopawInstalled ?? false;
        s.localAgentPort = orPort(s.localCopawPort, 8088);
        s.localAgentAutoStart = s.localCopawAutoStart !== false;
        s.localAgentAutoBridge = s.localCopawAutoBridge !== false;
        s.agentBridgeEnabled = s.copawBridgeEnabled ?? false;
        if (!isEmpty(s.copawDeployModelMode) && s.copawDeployModelMode !== 'default') {
          s.deployModelMode = s.copawDeployModelMode;
          s.deployProvider = isEmpty(s.copawDeployProvider) ? 'deepseek' : s.copawDeployProvider;
          s.deployApiKey = orEmpty(s.copawDeployApiKey);
          s.deployModel = orEmpty(s.copawDeployModel);
        }
      }
    }
    const fill9Empty: S = { agentSubMode: 'direct', agentId: 'openclaw', deployTemplateId: 'openclaw', localAgentPort: LOCAL_GATEWAY_PORT };
    for (const [k, v] of Object.entries(fill9Empty)) if (isEmpty(s[k])) s[k] = v;
    const fill9Unset: S = {
      agentUrl: '',
      agentToken: '',
      agentBridgeEnabled: false,
      localAgentInstalled: false,
      localAgentAutoStart: true,
      localAgentAutoBridge: true,
    };
    for (const [k, v] of Object.entries(fill9Unset)) if (isUnset(s[k])) s[k] = v;
  }
  return s;
}
