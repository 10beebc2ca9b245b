// The chat view's message list in the root view's slot.
import { MessageList as ChatMessageList } from '../../chat/MessageList';
import { httpBase } from '../../util/serverBase';
import { useSettingsStore } from '../../stores/settingsStore';
import type { MessageListProps } from '../props';

export function MessageList(props: MessageListProps) {
  const serverUrl = useSettingsStore((s) => s.serverUrl);
  return <ChatMessageList {...props} httpBase={httpBase(serverUrl)} />;
}
