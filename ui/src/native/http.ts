// The page's HTTP calls that the native side makes for it (http_fetch): the
// one way to send them.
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
