// Shapes the chat views read. They match the root view's chat message.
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
  output?: { open_backtest_workstation?: unknown; label?: string } & Record<string, unknown>;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  timestamp: number;
  attachments?: ChatAttachment[];
  skillsInvoked?: SkillInvoked[];
  isPush?: boolean;
  isVault?: boolean;
}
