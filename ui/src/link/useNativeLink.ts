// The React face of the link object: created once by the root view and handed
// to the views as their `ws` property.
import { useMemo, useRef, useSyncExternalStore } from 'react';
import { NativeLink, type LinkDeps, type LinkState } from './nativeLink';

export type NativeLinkApi = LinkState &
  Pick<
    NativeLink,
    | 'connect'
    | 'disconnect'
    | 'sendMessage'
    | 'stopGeneration'
    | 'requestSkillConfig'
    | 'saveSkillConfig'
    | 'setOnSkillConfig'
    | 'uninstallSkill'
    | 'sendVaultPassword'
    | 'setOnPush'
    | 'setOnVaultPasswordRequest'
    | 'setOnVaultUnlocked'
    | 'setOnVaultLocked'
    | 'setOnVaultError'
    | 'logToNative'
    | 'getState'
  >;

export function linkApi(link: NativeLink, state: LinkState): NativeLinkApi {
  return {
    ...state,
    connect: link.connect,
    disconnect: link.disconnect,
    sendMessage: link.sendMessage,
    stopGeneration: link.stopGeneration,
    requestSkillConfig: link.requestSkillConfig,
    saveSkillConfig: link.saveSkillConfig,
    setOnSkillConfig: link.setOnSkillConfig,
    uninstallSkill: link.uninstallSkill,
    sendVaultPassword: link.sendVaultPassword,
    setOnPush: link.setOnPush,
    setOnVaultPasswordRequest: link.setOnVaultPasswordRequest,
    setOnVaultUnlocked: link.setOnVaultUnlocked,
    setOnVaultLocked: link.setOnVaultLocked,
    setOnVaultError: link.setOnVaultError,
    logToNative: link.logToNative,
    getState: link.getState,
  };
}

export function useNativeLink(deps?: Partial<LinkDeps>): NativeLinkApi {
  const ref = useRef<NativeLink | null>(null);
  if (!ref.current) ref.current = new NativeLink(deps);
  const link = ref.current;
  const state = useSyncExternalStore(link.subscribe, link.getState);
  return useMemo(() => linkApi(link, state), [link, state]);
}
