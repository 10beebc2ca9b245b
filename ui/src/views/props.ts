// The properties the root view hands to each view of the main panel. The
// views themselves live one per file and may be replaced independently.
import type { NativeLinkApi } from '../link/useNativeLink';
import type { ActiveSkill, ChatAttachment, Message } from '../link/types';

export interface MessageListProps {
  messages: Message[];
  /** null: no reply pending; "": waiting for the first chunk; else the reply so far. */
  streamingText: string | null;
  /** The reply is still coming; false after its stream ended with the link. */
  streamLive?: boolean;
  activeSkill: ActiveSkill | null;
  hasMore: boolean;
  onRetry: () => void;
  onQuoteReply: (content: string) => void;
  onLoadMore: () => void;
  onShowActiveSkills: () => void;
  onOpenBacktest: () => void;
}

export interface ChatInputProps {
  disabled: boolean;
  streaming: boolean;
  quotedText: string | null;
  pendingAttachments: ChatAttachment[];
  /** The server's HTTP base (for uploads). */
  serverHttpBase: string;
  /** The sign-in token (absent when signed out). */
  authToken?: string;
  onSend: (text: string) => void;
  onStop: () => void;
  onClearQuote: () => void;
  onAttachmentsChange: (attachments: ChatAttachment[]) => void;
}

export interface TodayScreenProps {
  companionDays?: number;
  serverUrl: string;
  authToken?: string;
  onSuggestion: (message: string) => void;
  onJustChat: () => void;
}

export interface VaultDialogProps {
  isSetup: boolean;
  error: string | null;
  onSubmit: (password: string, confirmPassword?: string) => void;
  onClose: () => void;
}

export interface MemoryViewProps {
  serverUrl: string;
  authToken?: string;
  mode: string;
  onClose: () => void;
}

export interface SkillsLibraryProps {
  serverUrl: string;
  authToken?: string;
  ws: NativeLinkApi;
  /** Closes the library and opens the backtest frame. */
  onOpenBacktest: () => void;
  onClose: () => void;
}

export interface ActiveSkillsProps {
  mode: string;
  ws: NativeLinkApi;
  /** The OpenClaw agent client when that link is in use. */
  openclawClient: unknown | null;
  serverUrl: string;
  authToken?: string;
  onBack: () => void;
}

export interface SettingsPanelProps {
  ws: NativeLinkApi;
  onClose: () => void;
}

export interface UpdateCheckerProps {
  serverUrl: string;
  currentVersion: string;
  locale: 'zh' | 'en';
}
