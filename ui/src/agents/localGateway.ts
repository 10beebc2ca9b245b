// The app's own local gateway (the one `start_local_openclaw` runs) gets its
// token only while every listener on its port is that gateway: the native
// side reports it running only then (the child it started, or a gateway an
// earlier run started with the app's configuration, and nobody else on
// 127.0.0.1 or ::1). A program of anybody else that took the port first, and
// the user's own OpenClaw, are never sent the app's token. A link the user
// named to the default local address (their own self-hosted gateway, with
// their own token) may reach their own OpenClaw there, and nobody else.
import { invoke } from '../native/ipc';
import { LOCAL_GATEWAY_PORT } from '../config';
import { LOCAL_GATEWAY_URL } from './linkChoice';
import { loopbackPort, pinLoopback, stripTrailingSlashes, toWsAddress } from './linkAddress';

export { LOCAL_GATEWAY_PORT };

export const LOCAL_GATEWAY_NOT_RUNNING_TEXT = `The local OpenClaw gateway is not running on port ${LOCAL_GATEWAY_PORT} (or another program holds the port)`;

/** The bridge's refusal text for a device the gateway has not paired. */
export const BRIDGE_NOT_PAIRED_TEXT = 'Device not paired with OpenClaw Gateway. Approve in Control UI.';

/** A reason shown in the status bar: a dictionary key with its values. */
export interface StatusReason {
  key: string;
  params?: Record<string, string | number>;
}

/** A failure that carries the words the status bar shows for it. */
export class ReasonError extends Error {
  constructor(
    message: string,
    readonly reason: StatusReason,
  ) {
    super(message);
  }
}

function notRunningText(port: number): string {
  return port === LOCAL_GATEWAY_PORT
    ? LOCAL_GATEWAY_NOT_RUNNING_TEXT
    : `The local OpenClaw gateway is not running on port ${port} (or another program holds the port)`;
}

/**
 * The check a link to `url` runs before each connect: for the app's local
 * gateway, null when it is the app's gateway, else the refusal. With `port`
 * the link is the app's gateway on that port; without, the link is one the
 * user named, and only the default local address is checked: it may be the
 * app's gateway or the user's own OpenClaw, nobody else. Other addresses
 * are not checked.
 */
export function localGatewayCheck(url: string, port?: number): (() => Promise<Error | null>) | undefined {
  const address = stripTrailingSlashes(pinLoopback(toWsAddress(url)));
  const checked = port ?? (address === LOCAL_GATEWAY_URL ? LOCAL_GATEWAY_PORT : null);
  if (checked === null || loopbackPort(address) !== checked) return undefined;
  return async () => {
    try {
      const status = await invoke('get_local_openclaw_status', { port: checked });
      if (status && status.running === true) return null;
      if (port === undefined && status?.users_own_listener === true) return null;
      const foreign = status && typeof status.foreign_listener === 'string' ? status.foreign_listener : '';
      if (foreign)
        return new ReasonError(`Another program listens on the local OpenClaw port: ${foreign}`, {
          key: 'agentStatus.foreignListener',
          params: { port: checked, detail: foreign },
        });
    } catch {
      /* no answer: not checked */
    }
    return new ReasonError(notRunningText(checked), { key: 'agentStatus.notRunning', params: { port: checked } });
  };
}
