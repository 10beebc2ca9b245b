// What the chat, Today, memory and skills views read from the page's stores.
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
  return { serverUrl: '', mode: 'builtin', locale: 'zh', authToken: '', isLoggedIn: false, userId: '', createdAt: null };
}
