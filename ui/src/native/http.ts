// The page's HTTP calls. The native side makes them for it (http_fetch): the
// way to send them. `pageFetch` is the second way, the web engine's own fetch,
// kept for the exchanges http_fetch does not carry: an answer read while it
// arrives (the CoPaw agent's event streams), an abort from the page (the
// server probe's deadline), the answer as a Response whose failure text
// the views show as it is (settings, problem report, memory extraction), and
// a service image read without following a redirect (AttachmentImage).
// Those callers take a fetch function so their tests can hand in their own;
// `pageFetch` is their default, and no other file calls fetch.
import type { CommandArgs } from './commands';
import { invoke } from './ipc';

export type HttpRequest = CommandArgs<'http_fetch'>;

/** One HTTP exchange; resolves with the answer's text, rejects with the error text. */
export function httpFetch(request: HttpRequest): Promise<string> {
  return invoke('http_fetch', request);
}

/** `httpFetch` with the answer read as JSON (rejects when it is not JSON). */
export async function httpFetchJson(request: HttpRequest): Promise<any> {
  const text: unknown = await httpFetch(request);
  return typeof text === 'string' ? JSON.parse(text) : text;
}

/** The web engine's fetch, looked up at call time (tests may stub the global). */
export const pageFetch: typeof fetch = (...a) => fetch(...a);
