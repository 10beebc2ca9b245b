// @vitest-environment node
import nacl from 'tweetnacl';
import {
  DEVICE_IDENTITY_KEY,
  base64UrlDecode,
  base64UrlEncode,
  buildDeviceAuthPayload,
  deviceIdFor,
  loadOrCreateDeviceIdentity,
  signText,
} from './deviceIdentity';
import { MemoryStorage } from '../test/agentPeers';
import { memorySecretBackend, setSecretBackend } from '../secrets/backend';
import { DEVICE_SECRET_NAME } from '../secrets/names';

let secrets = memorySecretBackend();
beforeEach(() => {
  secrets = memorySecretBackend();
  setSecretBackend(secrets);
});

const hex = (s: string) => Uint8Array.from(s.match(/../g)!.map((b) => parseInt(b, 16)));

test('RFC 8032 test vector 1 signs and verifies', () => {
  const pair = nacl.sign.keyPair.fromSeed(hex('9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60'));
  expect(Buffer.from(pair.publicKey).toString('hex')).toBe('d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a');
  const identity = { deviceId: deviceIdFor(pair.publicKey), publicKey: pair.publicKey, secretKey: pair.secretKey, createdAtMs: 0 };
  const sig = signText(identity, '');
  expect(sig).toHaveLength(86);
  expect(Buffer.from(base64UrlDecode(sig)).toString('hex')).toBe(
    'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b',
  );
  expect(nacl.sign.detached.verify(new Uint8Array(), base64UrlDecode(sig), pair.publicKey)).toBe(true);
});

test('a new identity is stored once and reused without a rewrite; its secret key only in the credential store', async () => {
  const storage = new MemoryStorage();
  const a = await loadOrCreateDeviceIdentity(storage, () => 1000);
  expect(storage.writes).toBe(1);
  const rec = JSON.parse(storage.getItem(DEVICE_IDENTITY_KEY)!);
  expect(rec.publicKeyRaw).toHaveLength(43);
  expect(rec.secretKey).toBe('');
  expect(secrets.values.get(DEVICE_SECRET_NAME)).toHaveLength(86);
  expect(base64UrlDecode(secrets.values.get(DEVICE_SECRET_NAME)!)).toEqual(a.secretKey);
  expect(rec.createdAtMs).toBe(1000);
  expect(a.deviceId).toMatch(/^[0-9a-f]{64}$/);
  const b = await loadOrCreateDeviceIdentity(storage, () => 2000);
  expect(b.deviceId).toBe(a.deviceId);
  expect(b.createdAtMs).toBe(1000);
  expect(storage.writes).toBe(1);
});

test('a record of an earlier version (secret key in local storage, no createdAtMs) is reused and its key moved out', async () => {
  const pair = nacl.sign.keyPair();
  const storage = new MemoryStorage();
  storage.map.set(DEVICE_IDENTITY_KEY, JSON.stringify({ publicKeyRaw: base64UrlEncode(pair.publicKey), secretKey: base64UrlEncode(pair.secretKey) }));
  const id = await loadOrCreateDeviceIdentity(storage, () => 4242);
  expect(id.deviceId).toBe(deviceIdFor(pair.publicKey));
  expect(id.createdAtMs).toBe(4242);
  expect(secrets.values.get(DEVICE_SECRET_NAME)).toBe(base64UrlEncode(pair.secretKey));
  expect(JSON.parse(storage.getItem(DEVICE_IDENTITY_KEY)!).secretKey).toBe('');
  expect(JSON.parse(storage.getItem(DEVICE_IDENTITY_KEY)!).publicKeyRaw).toBe(base64UrlEncode(pair.publicKey));
  // Next load: the key comes from the credential store.
  const again = await loadOrCreateDeviceIdentity(storage, () => 5000);
  expect(again.deviceId).toBe(id.deviceId);
  expect(again.secretKey).toEqual(pair.secretKey);
});

test('a credential store that fails to answer does not replace the identity', async () => {
  const storage = new MemoryStorage();
  const first = await loadOrCreateDeviceIdentity(storage, () => 1);
  const before = storage.getItem(DEVICE_IDENTITY_KEY);
  setSecretBackend({ ...secrets, read: async () => Promise.reject(new Error('store locked')) });
  await expect(loadOrCreateDeviceIdentity(storage, () => 2)).rejects.toThrow(/device-identity-v1\/secretKey.*store locked/);
  expect(storage.getItem(DEVICE_IDENTITY_KEY)).toBe(before);
  setSecretBackend(secrets);
  expect((await loadOrCreateDeviceIdentity(storage, () => 3)).deviceId).toBe(first.deviceId);
});

test.each([
  ['not JSON', '{oops'],
  ['key missing', JSON.stringify({ publicKeyRaw: 'abc' })],
  ['short public key', JSON.stringify({ publicKeyRaw: base64UrlEncode(new Uint8Array(31)), secretKey: base64UrlEncode(new Uint8Array(64)) })],
  ['secret key of another pair', (() => {
    const a = nacl.sign.keyPair(), b = nacl.sign.keyPair();
    return JSON.stringify({ publicKeyRaw: base64UrlEncode(a.publicKey), secretKey: base64UrlEncode(b.secretKey) });
  })()],
  ['not base64', JSON.stringify({ publicKeyRaw: '!!!!', secretKey: '%%%%' })],
])('a corrupt record (%s) is replaced by a new identity', async (_name, raw) => {
  const storage = new MemoryStorage();
  storage.map.set(DEVICE_IDENTITY_KEY, raw);
  const id = await loadOrCreateDeviceIdentity(storage, () => 7);
  expect(storage.writes).toBe(1);
  const rec = JSON.parse(storage.getItem(DEVICE_IDENTITY_KEY)!);
  expect(deviceIdFor(base64UrlDecode(rec.publicKeyRaw))).toBe(id.deviceId);
});

test('signed payloads without and with a nonce', () => {
  const base = {
    deviceId: 'dev',
    clientId: 'gateway-client',
    clientMode: 'backend',
    role: 'operator',
    scopes: ['operator.admin', 'operator.write'],
    signedAtMs: 1700000000000,
  };
  expect(buildDeviceAuthPayload({ ...base, nonce: null })).toBe(
    'v1|dev|gateway-client|backend|operator|operator.admin,operator.write|1700000000000|',
  );
  expect(buildDeviceAuthPayload({ ...base, nonce: '' })).toBe(
    'v1|dev|gateway-client|backend|operator|operator.admin,operator.write|1700000000000|',
  );
  expect(buildDeviceAuthPayload({ ...base, nonce: 'n0' })).toBe(
    'v2|dev|gateway-client|backend|operator|operator.admin,operator.write|1700000000000||n0',
  );
});
