// What a signed-in user sees first, loaded as one piece once someone is
// signed in (the sign-in screen does not need it).
export { Sidebar } from '../workspace/Sidebar';
export { StatusBar } from '../workspace/StatusBar';
export { MessageList } from '../chat/MessageList';
export { ChatInput } from '../chat/ChatInput';
export { TodayScreen } from '../today/TodayScreen';
export { UpdateChecker } from '../update/UpdateChecker';
