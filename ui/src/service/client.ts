// The page's one client for the service's HTTP calls. Every call goes
// through here: the address is the service's HTTP base and the path, the
// sign-in token rides along when there is one, and the exchange is the
// native side's http_fetch. Every way a call can fail ends as one
// `ServiceError`, whose message is the text a view shows.
import { httpFetch, type HttpRequest } from '../native/http';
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

/** Sends one exchange and resolves with the answer's text. */
export type ServiceFetch = (request: HttpRequest) => Promise<string>;

let transport: ServiceFetch = httpFetch;

/** Replaces the exchange every service call uses (tests); null puts http_fetch back. */
export function setServiceFetch(f: ServiceFetch | null): void {
  transport = f ?? httpFetch;
}

export interface ServiceCall {
  method: string;
  /** Sent as JSON; null sends an explicit empty body, left out sends none. */
  body?: unknown;
  /** The sign-in token; null or '' sends an explicit "no token", left out sends none. */
  token?: string | null;
}

/** The address of a path on the service behind a link address. */
export function serviceUrl(serverUrl: string, path: string): string {
  return httpBase(serverUrl) + path;
}

function request(serverUrl: string, path: string, call: ServiceCall): HttpRequest {
  const req: HttpRequest = { url: serviceUrl(serverUrl, path), method: call.method };
  if (call.body !== undefined) req.body = call.body === null ? null : JSON.stringify(call.body);
  if (call.token !== undefined) req.authToken = call.token ? call.token : null;
  return req;
}

/** One call; resolves with the answer's text. */
export async function serviceText(serverUrl: string, path: string, call: ServiceCall): Promise<string> {
  try {
    const text: unknown = await transport(request(serverUrl, path, call));
    return typeof text === 'string' ? text : JSON.stringify(text);
  } catch (e) {
    throw new ServiceError('unreachable', errorText(e));
  }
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
