// The app's own local gateway (the one `start_local_openclaw` runs) gets its
// token only while the listener on its port is that gateway: the native side
// reports it running only when the listener is the child it started, or the
// gateway program run by this user. A program of anybody else that took the
// port first is never sent the token.
import { invoke } from '../native/ipc';
import { LOCAL_GATEWAY_URL } from './linkChoice';
import { stripTrailingSlashes, toWsAddress } from './socket';

export const LOCAL_GATEWAY_PORT = 18789;

export const LOCAL_GATEWAY_NOT_RUNNING_TEXT = `The local OpenClaw gateway is not running on port ${LOCAL_GATEWAY_PORT} (or another program holds the port)`;

/**
 * The check a link to `url` runs before each connect: for the local gateway,
 * null when it is the app's gateway, else the refusal text; other addresses
 * (a gateway the user named) are not checked.
 */
export function localGatewayCheck(url: string): (() => Promise<string | null>) | undefined {
  if (stripTrailingSlashes(toWsAddress(url)) !== LOCAL_GATEWAY_URL) return undefined;
  return async () => {
    try {
      const status = await invoke('get_local_openclaw_status', { port: LOCAL_GATEWAY_PORT });
      if (status && status.running === true) return null;
    } catch {
      /* no answer: not checked */
    }
    return LOCAL_GATEWAY_NOT_RUNNING_TEXT;
  };
}
