// The agent links of the root view (OpenClaw gateway, CoPaw, bridges). This
// file holds the interface the root view relies on and the behaviour of a
// page where no agent link is configured; the agent-link work replaces it.
import type { BridgeStatus, ChatAttachment } from '../link/types';
import type { SettingsState } from '../stores/settingsStore';
import type { AuthState } from '../stores/authStore';

export interface AgentReplyCallbacks {
  onChunk: (textSoFar: string) => void;
  onDone: (text: string) => void;
  onError: (error: string) => void;
}

export interface AgentLinksContext {
  settings: SettingsState;
  auth: AuthState;
  /** Sets the root view's own link error (null clears it). */
  setLinkError: (error: string | null) => void;
  /** Appends a pushed assistant message (with a notification when the page is hidden). */
  appendPush: (content: string) => void;
}

export interface AgentLinks {
  /** An agent link replaces the server link. */
  inUse: boolean;
  connected: boolean;
  /** A reply of the agent link is in flight. */
  streaming: boolean;
  /** The OpenClaw client's error, shown in the status bar. */
  error: string | null;
  /** Status of the OpenClaw bridge while a bridge flag is on, else null. */
  bridgeStatus: BridgeStatus | null;
  /** The OpenClaw agent client (for the active-skills view), or null. */
  openclawClient: unknown | null;
  handleConnect: () => void;
  send: (text: string, attachments: ChatAttachment[], callbacks: AgentReplyCallbacks) => void;
  /** Aborts the reply in flight; true when there was one. */
  stop: () => boolean;
}

export function useAgentLinks(_ctx: AgentLinksContext): AgentLinks {
  return NO_AGENT_LINKS;
}

const NO_AGENT_LINKS: AgentLinks = {
  inUse: false,
  connected: false,
  streaming: false,
  error: null,
  bridgeStatus: null,
  openclawClient: null,
  handleConnect: () => {},
  send: (_t, _a, cb) => cb.onError('Agent link not available'),
  stop: () => false,
};
