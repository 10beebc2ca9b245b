// The page's one client for the service's HTTP calls. Every call goes
// through here: the address is the service's HTTP base and the path, the
// sign-in token rides along when there is one, and the exchange is the
// native side's http_fetch, or the web engine's fetch for the calls that
// are made by the page itself (`byPage`: the personalization switch, the
// problem report, the memory extraction and the start-up health probe,
// which needs a HEAD and an abort at its deadline). One transport sends
// both kinds and tests replace it whole (`setServiceFetch`). Every way a
// call can fail ends as one `ServiceError`, whose message is the text a
// view shows.
import { httpFetch, pageFetch, type HttpRequest } from '../native/http';
import { errorText } from '../link/logToNative';
import { httpBase } from '../util/serverBase';

/** How a call failed: the service was not reached, it refused, or its answer could not be read. */
export type ServiceFailureKind = 'unreachable' | 'refused' | 'unreadable';

/** The one failure of a service call; `message` is what the views show. */
export class ServiceError extends Error {
  constructor(
    readonly kind: ServiceFailureKind,
    message: string,
  ) {
    super(message);
    this.name = 'ServiceError';
  }
}

/** One exchange as the transport gets it: http_fetch's arguments, and how the page sends it when it does. */
export interface ServiceExchange extends HttpRequest {
  /** Sent by the web engine's fetch, not by http_fetch. */
  byPage?: true;
  /** Aborts the exchange (the call's deadline); only the page's fetch carries it. */
  signal?: AbortSignal;
}

/** Sends one exchange and resolves with the answer's text, whatever its status. */
export type ServiceFetch = (exchange: ServiceExchange) => Promise<string>;

/**
 * An exchange the page sends itself: the token as "Authorization: Bearer",
 * "Content-Type: application/json" only with a body, the method named only
 * when it is not GET, and the answer's text read whatever its status (a
 * HEAD's answer has none; it counts once it arrives).
 */
async function pageExchange(x: ServiceExchange): Promise<string> {
  const init: RequestInit = {};
  if (x.method !== 'GET') init.method = x.method;
  const headers: Record<string, string> = {};
  if (x.authToken) headers.Authorization = 'Bearer ' + x.authToken;
  if (typeof x.body === 'string') headers['Content-Type'] = 'application/json';
  if (Object.keys(headers).length > 0) init.headers = headers;
  if (typeof x.body === 'string') init.body = x.body;
  if (x.signal) init.signal = x.signal;
  const res = await pageFetch(x.url, init);
  return x.method === 'HEAD' ? '' : res.text();
}

/**
 * The transport of the running page: the page's fetch where asked, else
 * http_fetch with its arguments alone (it cannot be aborted; a deadline
 * still ends the wait for it).
 */
const defaultTransport: ServiceFetch = (x) => {
  if (x.byPage) return pageExchange(x);
  const { byPage: _byPage, signal: _signal, ...request } = x;
  return httpFetch(request);
};

let transport: ServiceFetch = defaultTransport;

/** Replaces the transport of every service call, both kinds (tests); null puts the page's own back. */
export function setServiceFetch(f: ServiceFetch | null): void {
  transport = f ?? defaultTransport;
}

export interface ServiceCall {
  method: string;
  /** Sent as JSON; null sends an explicit empty body, left out sends none. */
  body?: unknown;
  /** The sign-in token; null or '' sends an explicit "no token", left out sends none. */
  token?: string | null;
  /** Sent by the page's own fetch instead of http_fetch (a HEAD only this way). */
  byPage?: true;
  /** Milliseconds until the call is given up (and, sent by the page, aborted). */
  deadlineMs?: number;
}

/** The address of a path on the service behind a link address. */
export function serviceUrl(serverUrl: string, path: string): string {
  return httpBase(serverUrl) + path;
}

function exchange(url: string, call: ServiceCall): ServiceExchange {
  const x: ServiceExchange = { url, method: call.method };
  if (call.body !== undefined) x.body = call.body === null ? null : JSON.stringify(call.body);
  if (call.token !== undefined) x.authToken = call.token ? call.token : null;
  if (call.byPage) x.byPage = true;
  return x;
}

/** Sends the exchange; with a deadline the wait ends then even if the transport never answers. */
function send(x: ServiceExchange, deadlineMs: number | undefined): Promise<string> {
  if (deadlineMs === undefined) return transport(x);
  const ctrl = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const due = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => {
      ctrl.abort();
      reject(ctrl.signal.reason);
    }, deadlineMs);
  });
  return Promise.race([transport({ ...x, signal: ctrl.signal }), due]).finally(() => clearTimeout(timer));
}

async function textAt(url: string, call: ServiceCall): Promise<string> {
  try {
    const text: unknown = await send(exchange(url, call), call.deadlineMs);
    return typeof text === 'string' ? text : JSON.stringify(text);
  } catch (e) {
    throw new ServiceError('unreachable', errorText(e));
  }
}

/** One call; resolves with the answer's text. */
export function serviceText(serverUrl: string, path: string, call: ServiceCall): Promise<string> {
  return textAt(serviceUrl(serverUrl, path), call);
}

/**
 * One call to a service named by its HTTP address rather than a link
 * address (an entry of the server list); otherwise as `serviceText`.
 */
export function serviceTextAt(httpAddress: string, path: string, call: ServiceCall): Promise<string> {
  return textAt(httpAddress + path, call);
}

/** One call whose answer is JSON; an answer that is not JSON fails as 'unreadable'. */
export async function serviceJson(serverUrl: string, path: string, call: ServiceCall): Promise<any> {
  const text = await serviceText(serverUrl, path, call);
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new ServiceError('unreadable', errorText(e));
  }
}

/** The server's refusal text in an answer, or '' when there is none. */
export function refusalOf(answer: any): string {
  return answer && typeof answer.error === 'string' && answer.error !== '' ? answer.error : '';
}

/**
 * One call answered as `{ ok, data, error }`: resolves with the answer when
 * `ok` is true, else fails as 'refused' with the server's text (or `fallback`).
 */
export async function serviceOk(serverUrl: string, path: string, call: ServiceCall, fallback: string): Promise<any> {
  const answer = await serviceJson(serverUrl, path, call);
  if (!answer || typeof answer !== 'object' || answer.ok !== true) {
    throw new ServiceError('refused', refusalOf(answer) || fallback);
  }
  return answer;
}

/** The text a view shows for any failure. */
export function failureText(e: unknown): string {
  return errorText(e);
}
