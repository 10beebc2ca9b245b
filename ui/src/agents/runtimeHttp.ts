// The page's HTTP to the agent runtimes on this machine (CoPaw's API and its
// reply streams). These go through the web engine's fetch, not http_fetch:
// a reply is read while it arrives and a chat can be aborted from the page.
// Every such request goes through `runtimeFetch`; tests replace the fetch
// behind it with `setRuntimeFetch`.
import { pageFetch } from '../native/http';

let transport: typeof fetch = pageFetch;

/** Replaces the fetch of every local-runtime request (tests); null puts the page's own back. */
export function setRuntimeFetch(f: typeof fetch | null): void {
  transport = f ?? pageFetch;
}

/**
 * One request to a local runtime. With `timeoutMs` it is aborted when no
 * answer has come by then (the body is read after that without a limit).
 */
export async function runtimeFetch(url: string, init: RequestInit, timeoutMs?: number): Promise<Response> {
  if (timeoutMs === undefined) return transport(url, init);
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(new Error(`Request to ${url} timed out`)), timeoutMs);
  try {
    return await transport(url, { ...init, signal: ctrl.signal });
  } finally {
    clearTimeout(timer);
  }
}
