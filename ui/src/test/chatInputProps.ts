// Properties of the message box for page tests: empty, idle, every action a mock.
import type { ChatInputProps } from '../chat/ChatInput';

export function chatInputProps(over: Partial<ChatInputProps> = {}): ChatInputProps {
  return {
    disabled: false,
    streaming: false,
    quotedText: null,
    pendingAttachments: [],
    text: '',
    onTextChange: vi.fn(),
    httpBase: '',
    onSend: vi.fn(),
    onStop: vi.fn(),
    onClearQuote: vi.fn(),
    onAttachmentsChange: vi.fn(),
    ...over,
  };
}
