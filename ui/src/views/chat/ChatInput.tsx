// The chat view's input box in the root view's slot.
import { ChatInput as ChatInputBox } from '../../chat/ChatInput';
import type { ChatInputProps } from '../props';

export function ChatInput({ serverHttpBase, ...rest }: ChatInputProps) {
  return <ChatInputBox {...rest} httpBase={serverHttpBase} />;
}
