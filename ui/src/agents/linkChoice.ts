// Which agent link the stored settings select, the addresses and tokens of
// its clients, the local runtimes to start at launch and the bridges to run.
// Settings stored by earlier versions may still select these links.
// The local gateway is reached at the very address it was told to listen on,
// never through a name that may resolve elsewhere.
import { LOCAL_GATEWAY_PORT } from '../config';

export const LOCAL_GATEWAY_URL = `ws://127.0.0.1:${LOCAL_GATEWAY_PORT}`;

/** The address of the app's local gateway on `port`. */
export function localGatewayUrl(port: number): string {
  return 'ws://127.0.0.1:' + port;
}

export interface AgentSettings {
  mode: string;
  openclawSubMode: string;
  deployType: string;
  selfhostedType: string;
  agentSubMode: string;
  agentId: string;
  agentUrl: string;
  agentToken: string;
  deployTemplateId: string;
  localAgentInstalled: boolean;
  localAgentPort: number;
  localAgentAutoStart: boolean;
  localAgentAutoBridge: boolean;
  agentBridgeEnabled: boolean;
  openclawUrl: string;
  openclawToken: string;
  localOpenclawToken: string;
  localOpenclawInstalled: boolean;
  localOpenclawPort: number;
  localOpenclawAutoStart: boolean;
  localOpenclawAutoBridge: boolean;
  bridgeEnabled: boolean;
  copawUrl: string;
  copawSubMode: string;
  localCopawInstalled: boolean;
  localCopawPort: number;
  localCopawAutoStart: boolean;
  localCopawAutoBridge: boolean;
  copawBridgeEnabled: boolean;
}

export interface LinkChoice {
  openclaw: boolean;
  localCopaw: boolean;
  remoteCopaw: boolean;
  copaw: boolean;
  inUse: boolean;
}

export function chooseLink(s: AgentSettings): LinkChoice {
  const openclaw =
    s.mode === 'openclaw' &&
    (s.openclawSubMode === 'selfhosted' ||
      (s.openclawSubMode === 'deploy' && s.deployType === 'local' && s.localOpenclawInstalled) ||
      (s.agentSubMode === 'direct' && !!s.agentUrl) ||
      (s.agentSubMode === 'deploy' && s.deployTemplateId === 'openclaw' && s.localAgentInstalled));
  const localCopaw =
    s.mode === 'copaw' &&
    ((s.copawSubMode === 'deploy' && s.localCopawInstalled) ||
      (s.agentSubMode === 'deploy' && s.deployTemplateId === 'copaw' && s.localAgentInstalled));
  const remoteCopaw =
    s.mode === 'copaw' &&
    ((s.copawSubMode === 'selfhosted' && !!s.copawUrl) || (s.agentSubMode === 'direct' && !!s.agentUrl));
  const copaw = localCopaw || remoteCopaw;
  return { openclaw, localCopaw, remoteCopaw, copaw, inUse: openclaw || copaw };
}

export interface OpenclawTarget {
  url: string;
  token: string;
  /** The port of the app's own local gateway when the target is that gateway. */
  localPort?: number;
}

/** Address and token of the OpenClaw client (first match wins). */
export function openclawTarget(s: AgentSettings): OpenclawTarget {
  if (s.agentSubMode === 'deploy' && s.deployTemplateId === 'openclaw' && (s.localAgentInstalled || s.localOpenclawInstalled)) {
    const port = s.localAgentPort || LOCAL_GATEWAY_PORT;
    return { url: localGatewayUrl(port), token: s.localOpenclawToken, localPort: port };
  }
  if (s.agentUrl) return { url: s.agentUrl, token: s.agentToken };
  if (
    s.localOpenclawInstalled &&
    ((s.openclawSubMode === 'selfhosted' && s.selfhostedType === 'local') || s.openclawSubMode === 'deploy')
  ) {
    const port = s.localOpenclawPort || LOCAL_GATEWAY_PORT;
    return { url: localGatewayUrl(port), token: s.localOpenclawToken, localPort: port };
  }
  return { url: s.openclawUrl, token: s.openclawToken };
}

/** The port of the local gateway the app starts for these settings (what auto-start asks for). */
export function localGatewayPort(s: AgentSettings): number {
  return s.agentSubMode === 'deploy' ? s.localAgentPort || LOCAL_GATEWAY_PORT : s.localOpenclawPort || LOCAL_GATEWAY_PORT;
}

/** Address of the CoPaw client (first match wins); empty when none. */
export function copawTarget(s: AgentSettings): string {
  if (s.agentSubMode === 'deploy' && s.deployTemplateId === 'copaw' && (s.localAgentInstalled || s.localCopawInstalled))
    return 'http://127.0.0.1:' + (s.localAgentPort || s.localCopawPort || 8088);
  if (s.agentUrl) return s.agentUrl;
  if (s.copawSubMode === 'deploy' && s.localCopawInstalled) return 'http://127.0.0.1:' + (s.localCopawPort || 8088);
  return s.copawUrl;
}

export type BridgeFlag = 'agentBridgeEnabled' | 'bridgeEnabled' | 'copawBridgeEnabled';

export interface AutoStart {
  runtime: 'openclaw' | 'copaw';
  command: 'start_local_openclaw' | 'start_local_copaw';
  args: { port: number; userId?: string };
  /** Bridge flag to turn on after a successful start (when signed in and off). */
  bridgeFlag: BridgeFlag | null;
}

/** The local runtimes to start once at launch, with the settings of that moment. */
export function autoStartPlan(s: AgentSettings, userId: string): AutoStart[] {
  const uid = userId ? { userId } : {};
  if (s.agentSubMode === 'deploy' && s.localAgentInstalled && s.localAgentAutoStart) {
    const flag: BridgeFlag | null = s.localAgentAutoBridge ? 'agentBridgeEnabled' : null;
    if (s.deployTemplateId === 'openclaw' && s.mode === 'openclaw')
      return [{ runtime: 'openclaw', command: 'start_local_openclaw', args: { port: s.localAgentPort || LOCAL_GATEWAY_PORT, ...uid }, bridgeFlag: flag }];
    if (s.deployTemplateId === 'copaw' && s.mode === 'copaw')
      return [{ runtime: 'copaw', command: 'start_local_copaw', args: { port: s.localAgentPort || 8088 }, bridgeFlag: flag }];
    return [];
  }
  const plan: AutoStart[] = [];
  if (
    s.mode === 'openclaw' &&
    s.localOpenclawInstalled &&
    s.localOpenclawAutoStart &&
    ((s.openclawSubMode === 'deploy' && s.deployType === 'local') ||
      (s.openclawSubMode === 'selfhosted' && s.selfhostedType === 'local'))
  )
    plan.push({
      runtime: 'openclaw',
      command: 'start_local_openclaw',
      args: { port: s.localOpenclawPort || LOCAL_GATEWAY_PORT, ...uid },
      bridgeFlag: s.localOpenclawAutoBridge ? 'bridgeEnabled' : null,
    });
  if (s.mode === 'copaw' && s.localCopawInstalled && s.localCopawAutoStart && s.copawSubMode === 'deploy')
    plan.push({
      runtime: 'copaw',
      command: 'start_local_copaw',
      args: { port: s.localCopawPort || 8088 },
      bridgeFlag: s.localCopawAutoBridge ? 'copawBridgeEnabled' : null,
    });
  return plan;
}

export interface BridgePlan {
  openclaw: { serverUrl: string; token: string; gatewayUrl: string; gatewayPort: number; gatewayToken: string } | null;
  copaw: { serverUrl: string; token: string; baseUrl: string } | null;
}

export function bridgePlan(s: AgentSettings & { serverUrl: string }, signedIn: boolean, token: string): BridgePlan {
  const ok = signedIn && !!token;
  const openclaw =
    ok && s.mode === 'openclaw' && (s.agentBridgeEnabled || s.bridgeEnabled)
      ? {
          serverUrl: s.serverUrl,
          token,
          gatewayUrl: localGatewayUrl(localGatewayPort(s)),
          gatewayPort: localGatewayPort(s),
          gatewayToken: s.localOpenclawToken || s.openclawToken || s.agentToken || '',
        }
      : null;
  const copaw =
    ok && s.mode === 'copaw' && (s.agentBridgeEnabled || s.copawBridgeEnabled)
      ? { serverUrl: s.serverUrl, token, baseUrl: 'http://127.0.0.1:' + (s.localAgentPort || s.localCopawPort || 8088) }
      : null;
  return { openclaw, copaw };
}
