// The operator connect of this desktop to an OpenClaw gateway: the token
// (when there is one) beside the device identity's signature over the
// connect's fields, the token and the challenge's nonce. Gateways grant the
// operator scopes only to a signed device. The page's gateway client and
// the bridge each hold one.
import type { DeviceIdentity, KeyValueStorage } from './deviceIdentity';
import { CLIENT_ID, CLIENT_MODE, ROLE, SCOPES, operatorConnectParams } from './gatewayLink';

// The signing code (and its Ed25519 library) loads with the first connect.
type DeviceSigning = typeof import('./deviceIdentity');

// The identity in the page's own storage, loaded (or made) once for every
// holder, so two links starting together never make two devices.
let pageIdentity: Promise<DeviceIdentity> | null = null;

export class SignedOperator {
  private identity: DeviceIdentity | null = null;
  private signing: DeviceSigning | null = null;

  /** `storage` given (tests): that storage instead of the page's own. */
  constructor(
    private readonly token: string,
    private readonly storage?: KeyValueStorage | null,
    private readonly now?: () => number,
  ) {}

  /** Loads the device identity; before the first connect. */
  async prepare(): Promise<void> {
    if (this.identity) return;
    const signing = this.signing ?? (await import('./deviceIdentity'));
    this.signing = signing;
    if (this.storage !== undefined) {
      this.identity = await signing.loadOrCreateDeviceIdentity(this.storage, this.now);
      return;
    }
    pageIdentity = pageIdentity ?? signing.loadOrCreateDeviceIdentity(undefined, this.now);
    try {
      this.identity = await pageIdentity;
    } catch (e) {
      pageIdentity = null;
      throw e;
    }
  }

  /** The device the connects sign for (after `prepare`), else null. */
  device(): { id: string; publicKey: string } | null {
    if (!this.identity || !this.signing) return null;
    return { id: this.identity.deviceId, publicKey: this.signing.publicKeyText(this.identity) };
  }

  /** The `connect` parameters for the challenge's nonce. */
  params(nonce: string | null): Record<string, unknown> {
    const params = operatorConnectParams(this.token);
    const signing = this.signing;
    if (!this.identity || !signing) return params;
    const signedAt = (this.now ?? Date.now)();
    const payload = signing.buildDeviceAuthPayload({
      deviceId: this.identity.deviceId,
      clientId: CLIENT_ID,
      clientMode: CLIENT_MODE,
      role: ROLE,
      scopes: SCOPES,
      signedAtMs: signedAt,
      token: this.token,
      nonce,
    });
    const device: Record<string, unknown> = {
      id: this.identity.deviceId,
      publicKey: signing.publicKeyText(this.identity),
      signature: signing.signText(this.identity, payload),
      signedAt,
    };
    if (nonce !== null) device.nonce = nonce;
    params.device = device;
    return params;
  }
}
