// What the agent links say in the status bar, and the pieces of it shared by
// the gateway client, the bridges and the start-up of local runtimes.
import { errorMessage } from './errorMessage';
import { ReasonError, type StatusReason } from './localGateway';
import { httpAddress } from '../util/serverBase';

/** What the status bar says: words of the dictionaries, or a text as it came. */
export type Reason = StatusReason | { text: string };

export function reasonOf(e: unknown): Reason {
  if (e instanceof ReasonError) return e.reason;
  return { text: errorMessage(e, 'Gateway connect failed') };
}

/** The first line of a failure (a start failure carries the gateway's log below). */
export function firstLine(text: string): string {
  const line = text.split('\n')[0].trim();
  return line || text;
}

/** The Control UI of a gateway: its address over HTTP, with a trailing slash. */
export function controlUiAddress(wsUrl: string): string {
  return httpAddress(wsUrl).replace(/\/+$/, '') + '/';
}

/** How many times one client asks the app to approve its device. */
export const MAX_LOCAL_PAIRINGS = 2;
