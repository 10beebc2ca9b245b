// Names of the page's items in the credential store:
//   user:<id>/<field>        a secret of one signed-in user
//   user-h:<sha256>/<field>  the same for a user id with other characters
//   shared/<field>           a secret of nobody in particular (signed out)
//   device-identity-v1/secretKey  the device's Ed25519 secret key
import { sha256 } from '@noble/hashes/sha256';
import { bytesToHex } from '@noble/hashes/utils';

const PLAIN_ID = /^[A-Za-z0-9._@-]{1,64}$/;

/** The name prefix of a user's secrets; an id that is not plain text goes in as its digest. */
export function userScope(userId: string): string {
  if (!userId) return 'shared';
  if (PLAIN_ID.test(userId) && userId !== '.' && userId !== '..') return `user:${userId}`;
  return `user-h:${bytesToHex(sha256(new TextEncoder().encode(userId)))}`;
}

export function userSecretName(userId: string, field: string): string {
  return `${userScope(userId)}/${field}`;
}

export const DEVICE_SECRET_NAME = 'device-identity-v1/secretKey';
