// Shapes the chat views read: the root view's chat message and attachments.
export type { ChatAttachment, Message, SkillInvoked } from '../link/types';
