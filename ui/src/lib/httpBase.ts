import { DEFAULT_SERVER_URL } from '../config';
import { httpBase } from '../util/serverBase';

/** HTTP base of the service from its stored WebSocket address. */
export const httpBaseFromWs = httpBase;

/** Used by the input box when no server address is known. */
export const DEFAULT_HTTP_BASE = httpBase(DEFAULT_SERVER_URL);
