// Records shared by the link object, the conversation storage and the views.

/** One attachment of a chat message: the server's upload record plus its kind. */
export interface ChatAttachment {
  id: string;
  url: string;
  name: string;
  size: number;
  mimeType: string;
  type: 'image' | 'file';
}

export interface SkillInvoked {
  name: string;
  output?: unknown;
}

/** What the root view's chat list holds. */
export interface Message {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  timestamp: number;
  attachments?: ChatAttachment[];
  skillsInvoked?: SkillInvoked[];
  isPush?: boolean;
  isVault?: boolean;
  /** The reply was cut short by a lost link. */
  interrupted?: boolean;
}

/** Every message the native link pushes through the event channel. */
export interface LinkEvent {
  type: string;
  payload: Record<string, unknown> | null;
}

export interface ActiveSkill {
  name: string;
  description: string;
}

export type { ConnectResult, HistoryMessage } from '../native/commands';

/** What an agent bridge reports to the root view. */
export interface BridgeStatus {
  serverConnected: boolean;
  gatewayConnected?: boolean;
  copawReachable?: boolean;
  bridgeId: string | null;
  error: string | null;
}
