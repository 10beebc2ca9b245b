// The page's long-lived Ed25519 device identity, kept in local storage under
// `device-identity-v1`; its secret key lives in the credential store
// (device-identity-v1/secretKey) and the record's `secretKey` stays empty.
// The OpenClaw gateway handshake signs with it when no gateway token is
// configured.
import nacl from 'tweetnacl';
import { sha256 } from '@noble/hashes/sha256';
import { bytesToHex } from '@noble/hashes/utils';
import { DEVICE_SECRET_NAME } from '../secrets/names';
import { readSecretOrFail, writeSecret } from '../secrets/queue';
import { log } from '../link/logger';

export const DEVICE_IDENTITY_KEY = 'device-identity-v1';

export interface DeviceIdentityRecord {
  publicKeyRaw: string;
  secretKey: string;
  createdAtMs?: number;
}

export interface DeviceIdentity {
  deviceId: string;
  publicKey: Uint8Array;
  secretKey: Uint8Array;
  createdAtMs: number;
}

/** The part of local storage the identity needs (injectable for tests). */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function base64UrlEncode(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function base64UrlDecode(text: string): Uint8Array {
  let b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4 !== 0) b64 += '=';
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function deviceIdFor(publicKey: Uint8Array): string {
  return bytesToHex(sha256(publicKey));
}

function defaultStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

/** A stored record is used only when both keys decode to the right lengths
 *  and the secret key's second half is the public key. */
function parseRecord(raw: string | null): DeviceIdentityRecord | null {
  if (!raw) return null;
  try {
    const rec = JSON.parse(raw) as DeviceIdentityRecord;
    if (!rec || typeof rec.publicKeyRaw !== 'string' || typeof rec.secretKey !== 'string') return null;
    return rec;
  } catch {
    return null;
  }
}

function readRecord(rec: DeviceIdentityRecord | null, secretKeyText: string, now: number): DeviceIdentity | null {
  if (!rec || !secretKeyText) return null;
  try {
    const publicKey = base64UrlDecode(rec.publicKeyRaw);
    const secretKey = base64UrlDecode(secretKeyText);
    if (publicKey.length !== nacl.sign.publicKeyLength || secretKey.length !== nacl.sign.secretKeyLength) return null;
    for (let i = 0; i < 32; i++) if (secretKey[32 + i] !== publicKey[i]) return null;
    const createdAtMs = typeof rec.createdAtMs === 'number' ? rec.createdAtMs : now;
    return { deviceId: deviceIdFor(publicKey), publicKey, secretKey, createdAtMs };
  } catch {
    return null;
  }
}

function writeRecord(storage: KeyValueStorage | null, record: DeviceIdentityRecord): void {
  try {
    storage?.setItem(DEVICE_IDENTITY_KEY, JSON.stringify(record));
  } catch {
    // Storage full or unavailable: the identity still works for this session.
  }
}

/** Loads the stored identity, or makes, stores and returns a new one. A
 *  secret key still in the local-storage record (earlier versions) moves to
 *  the credential store and leaves the record. */
export async function loadOrCreateDeviceIdentity(
  storage: KeyValueStorage | null = defaultStorage(),
  now: () => number = Date.now,
): Promise<DeviceIdentity> {
  let raw: string | null = null;
  try {
    raw = storage?.getItem(DEVICE_IDENTITY_KEY) ?? null;
  } catch {
    raw = null;
  }
  const rec = parseRecord(raw);
  if (rec && rec.secretKey) {
    const existing = readRecord(rec, rec.secretKey, now());
    if (existing) {
      if (await writeSecret(DEVICE_SECRET_NAME, rec.secretKey)) writeRecord(storage, { ...rec, secretKey: '' });
      return existing;
    }
  } else if (rec) {
    const existing = readRecord(rec, (await readSecretOrFail(DEVICE_SECRET_NAME)) ?? '', now());
    if (existing) return existing;
  }

  const pair = nacl.sign.keyPair();
  const identity: DeviceIdentity = {
    deviceId: deviceIdFor(pair.publicKey),
    publicKey: pair.publicKey,
    secretKey: pair.secretKey,
    createdAtMs: now(),
  };
  // The secret key first: a record is never left pointing at a key that was not kept.
  if (await writeSecret(DEVICE_SECRET_NAME, base64UrlEncode(pair.secretKey))) {
    writeRecord(storage, {
      publicKeyRaw: base64UrlEncode(pair.publicKey),
      secretKey: '',
      createdAtMs: identity.createdAtMs,
    });
  }
  log.info('[DeviceIdentity] Generated new desktop device: ' + identity.deviceId);
  return identity;
}

export function publicKeyText(identity: DeviceIdentity): string {
  return base64UrlEncode(identity.publicKey);
}

export interface DevicePayloadFields {
  deviceId: string;
  clientId: string;
  clientMode: string;
  role: string;
  scopes: string[];
  signedAtMs: number;
  /** The shared token sent beside the signature (empty when there is none). */
  token?: string;
  nonce?: string | null;
}

/** The text the device signature covers ("v1" without a nonce, "v2" with one). */
export function buildDeviceAuthPayload(f: DevicePayloadFields): string {
  const hasNonce = typeof f.nonce === 'string' && f.nonce.length > 0;
  const parts = [
    hasNonce ? 'v2' : 'v1',
    f.deviceId,
    f.clientId,
    f.clientMode,
    f.role,
    f.scopes.join(','),
    String(f.signedAtMs),
    f.token ?? '',
  ];
  if (hasNonce) parts.push(f.nonce as string);
  return parts.join('|');
}

export function signText(identity: DeviceIdentity, text: string): string {
  const sig = nacl.sign.detached(new TextEncoder().encode(text), identity.secretKey);
  return base64UrlEncode(sig);
}
