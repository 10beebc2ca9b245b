// What the chat, Today, memory and skills views read from the page's stores.
import { useAuthStore } from './authStore';
import { useSettingsStore } from './settingsStore';

export interface SessionInfo {
  serverUrl: string;
  mode: string;
  locale: string;
  authToken: string;
  isLoggedIn: boolean;
  userId: string;
  createdAt: number | null;
}

export function useSession(): SessionInfo {
  const serverUrl = useSettingsStore((s) => s.serverUrl);
  const mode = useSettingsStore((s) => s.mode);
  const locale = useSettingsStore((s) => s.locale);
  const authToken = useAuthStore((s) => s.authToken);
  const isLoggedIn = useAuthStore((s) => s.isLoggedIn);
  const userId = useAuthStore((s) => s.userId);
  const createdAt = useAuthStore((s) => s.createdAt);
  return { serverUrl, mode, locale, authToken, isLoggedIn, userId, createdAt };
}
