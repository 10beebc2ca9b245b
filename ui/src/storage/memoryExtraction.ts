// What is done with the messages a cut takes out of a stored conversation
// (the handler `conversationStorage` is given by the chat).
import { serviceText } from '../service/client';
import { logIgnored } from '../link/logger';
import type { HistoryMessage } from '../link/types';

export interface MemoryAuth {
  serverUrl: string;
  token?: string;
  isLoggedIn: boolean;
}

/**
 * When somebody is signed in the cut messages go to the server's memory
 * extraction, without waiting and ignoring a failure (still logged); else
 * they are dropped. The page sends it itself (its own fetch, through the
 * service client).
 */
export function memoryExtraction(auth: MemoryAuth): (removed: HistoryMessage[]) => void {
  return (removed) => {
    if (!auth.isLoggedIn || !auth.token || removed.length === 0) return;
    serviceText(auth.serverUrl, '/memory/extract', { method: 'POST', body: { messages: removed }, token: auth.token, byPage: true }).catch(
      logIgnored('Memory extraction'),
    );
  };
}
