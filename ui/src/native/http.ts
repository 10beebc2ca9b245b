// The page's HTTP calls. The native side makes them for it (http_fetch): the
// way to send them. `pageFetch` is the second way, the web engine's own fetch,
// kept for the exchanges the page makes with its own networking:
// - service calls, all sent through the service client (`service/client.ts`,
//   `byPage`): the personalization switch, the problem report and the memory
//   extraction (their requests carry only the headers they need, their
//   failure texts are the engine's), and the server probe (a HEAD aborted at
//   its deadline; http_fetch sends neither);
// - the local agent runtimes' requests (answers read while they arrive,
//   aborts from the page), all through `runtimeFetch` (`agents/runtimeHttp.ts`);
// - a service image read without following a redirect (AttachmentImage).
// No other file calls fetch.
import type { CommandArgs } from './commands';
import { invoke } from './ipc';

export type HttpRequest = CommandArgs<'http_fetch'>;

/** One HTTP exchange; resolves with the answer's text, rejects with the error text. */
export function httpFetch(request: HttpRequest): Promise<string> {
  return invoke('http_fetch', request);
}

/** The web engine's fetch, looked up at call time (tests may stub the global). */
export const pageFetch: typeof fetch = (...a) => fetch(...a);
