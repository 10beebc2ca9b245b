// Every local-storage key of the page.
export const SETTINGS_KEY = 'kestrum-settings';
export const settingsKeyFor = (userId: string) => (userId ? `${SETTINGS_KEY}-${userId}` : SETTINGS_KEY);
export const AUTH_KEY = 'kestrum-auth';
export const CONVERSATIONS_KEY = 'kestrum-conversations';
export const messagesKey = (conversationId: string) => `kestrum-messages-${conversationId}`;
export const MIGRATED_KEY = 'kestrum-single-conv-migrated';
export const LAST_GREETING_KEY = 'kestrum-lastGreetingDate';
export const DEVICE_IDENTITY_KEY = 'device-identity-v1';
