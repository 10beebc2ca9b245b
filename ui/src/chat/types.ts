// Shapes the chat views read: the root view's chat message and attachments.
export type { ChatAttachment, Message as ChatMessage, SkillInvoked } from '../link/types';
