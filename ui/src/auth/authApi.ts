// The account calls of the sign-in screen, posted as JSON through the
// service client. None of them throws.
import { failureText, serviceJson } from '../service/client';

export interface AccountData {
  token: string;
  userId?: string;
  phone?: string;
  createdAt?: number;
}

export interface AccountResult {
  ok?: boolean;
  data?: AccountData;
  error?: string;
}

export interface PlainResult {
  ok: boolean;
  error?: string;
}

async function post(serverUrl: string, path: string, body: unknown): Promise<{ ok?: unknown; data?: any; error?: string }> {
  const v = await serviceJson(serverUrl, path, { method: 'POST', body });
  return v && typeof v === 'object' ? v : {};
}

async function account(serverUrl: string, path: string, body: unknown, fallback: string): Promise<AccountResult> {
  try {
    const r = await post(serverUrl, path, body);
    if (r.ok === true && r.data && r.data.token) return { ok: true, data: r.data as AccountData };
    return { error: r.error || fallback };
  } catch (e) {
    return { ok: false, error: failureText(e) };
  }
}

async function plain(serverUrl: string, path: string, body: unknown): Promise<PlainResult> {
  try {
    const r = await post(serverUrl, path, body);
    return { ok: r.ok === true, error: r.error };
  } catch (e) {
    return { ok: false, error: failureText(e) };
  }
}

export const AuthApi = {
  login: (serverUrl: string, phone: string, password: string) =>
    account(serverUrl, '/auth/login', { phone, password }, 'Login failed'),
  sendCode: (serverUrl: string, phone: string) => plain(serverUrl, '/auth/send-code', { phone }),
  sendResetCode: (serverUrl: string, phone: string) => plain(serverUrl, '/auth/send-reset-code', { phone }),
  resetPassword: (serverUrl: string, phone: string, code: string, newPassword: string) =>
    plain(serverUrl, '/auth/reset-password', { phone, code, newPassword }),
  register: (serverUrl: string, phone: string, password: string, code: string) =>
    account(serverUrl, '/auth/register', { phone, password, code }, 'Registration failed'),
};
