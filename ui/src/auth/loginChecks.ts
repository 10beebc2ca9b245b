// The sign-in screen's local checks; each answers the key of its error text, or null.
export type LoginMode = 'login' | 'register' | 'reset';

export interface LoginFields {
  phone: string;
  password: string;
  confirmPassword: string;
  code: string;
  newPassword: string;
  confirmNewPassword: string;
  agreed: boolean;
}

export function validateLogin(f: LoginFields): string | null {
  if (!f.phone.trim()) return 'settings.phoneRequired';
  if (!f.password) return 'settings.passwordRequired';
  return null;
}

export function validateRegister(f: LoginFields): string | null {
  if (!f.phone.trim()) return 'settings.phoneRequired';
  if (!f.password) return 'settings.passwordRequired';
  if (f.password !== f.confirmPassword) return 'settings.passwordMismatch';
  if (!f.code) return 'settings.codeRequired';
  if (!f.agreed) return 'settings.agreeRequired';
  return null;
}

export function validateReset(f: LoginFields): string | null {
  if (!f.phone.trim()) return 'settings.phoneRequired';
  if (f.newPassword.length < 6) return 'settings.passwordRequired';
  if (f.newPassword !== f.confirmNewPassword) return 'settings.passwordMismatch';
  return null;
}
