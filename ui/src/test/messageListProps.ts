// Properties of the message list for page tests: no messages, every action a mock.
import type { MessageListProps } from '../chat/MessageList';

export function messageListProps(over: Partial<MessageListProps> = {}): MessageListProps {
  return {
    messages: [],
    streamingText: null,
    activeSkill: null,
    hasMore: false,
    httpBase: 'http://srv',
    onRetry: vi.fn(),
    onQuoteReply: vi.fn(),
    onLoadMore: vi.fn(),
    onShowActiveSkills: vi.fn(),
    onOpenBacktest: vi.fn(),
    ...over,
  };
}
