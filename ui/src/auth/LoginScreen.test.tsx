import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { validateLogin, validateRegister, validateReset, type LoginFields } from './loginChecks';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';

const base: LoginFields = {
  phone: '13800000000', password: 'pw', confirmPassword: 'pw', code: '123456',
  newPassword: 'abcdef', confirmNewPassword: 'abcdef', agreed: true,
};

test.each([
  ['login ok', validateLogin, {}, null],
  ['login phone blank', validateLogin, { phone: '  ' }, 'settings.phoneRequired'],
  ['login no password', validateLogin, { password: '' }, 'settings.passwordRequired'],
  ['register ok', validateRegister, {}, null],
  ['register mismatch', validateRegister, { confirmPassword: 'x' }, 'settings.passwordMismatch'],
  ['register no code', validateRegister, { code: '' }, 'settings.codeRequired'],
  ['register not agreed', validateRegister, { agreed: false }, 'settings.agreeRequired'],
  ['register order: phone first', validateRegister, { phone: '', password: '' }, 'settings.phoneRequired'],
  ['reset ok without code', validateReset, { code: '' }, null],
  ['reset 5 characters', validateReset, { newPassword: 'abcde', confirmNewPassword: 'abcde' }, 'settings.passwordRequired'],
  ['reset mismatch', validateReset, { confirmNewPassword: 'abcdeg' }, 'settings.passwordMismatch'],
] as const)('%s', (_n, check, patch, want) => {
  expect(check({ ...base, ...patch })).toBe(want);
});

describe('sign-in screen', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    localStorage.setItem('kestrum-settings', JSON.stringify({ state: { locale: 'en', serverUrl: 'ws://127.0.0.1:9/ws' }, version: 11 }));
    bridge = installFakeBridge();
  });
  afterEach(() => {
    cleanup();
    bridge.off();
    vi.useRealTimers();
  });

  async function mount() {
    vi.resetModules();
    const { LoginScreen } = await import('./LoginScreen');
    const { useAuthStore } = await import('../stores/authStore');
    render(<LoginScreen />);
    return useAuthStore;
  }

  test('sign-in posts through http_fetch and signs in; a missing token is a failure', async () => {
    let answer: unknown = { ok: true, error: 'No token here' };
    bridge.handlers.http_fetch = () => JSON.stringify(answer);
    const auth = await mount();
    fireEvent.change(screen.getByPlaceholderText('Enter phone number'), { target: { value: ' 13800000000 ' } });
    const pw = screen.getByPlaceholderText('Enter password') as HTMLInputElement;
    expect(pw.type).toBe('password');
    fireEvent.change(pw, { target: { value: 'secret' } });
    await act(async () => { fireEvent.click(document.querySelector('.login-action')!); });
    expect(bridge.callsOf('http_fetch')[0]).toEqual({
      url: 'http://127.0.0.1:9/auth/login', method: 'POST', body: JSON.stringify({ phone: '13800000000', password: 'secret' }),
    });
    expect(screen.getByRole('alert').textContent).toBe('No token here');
    answer = { ok: true, data: { token: 't1', userId: 'u1', phone: '13800000000', createdAt: 7 } };
    await act(async () => { fireEvent.submit(pw.closest('form')!); });
    expect(auth.getState()).toMatchObject({ isLoggedIn: true, authToken: 't1', userId: 'u1', createdAt: 7 });
  });

  test('the code button counts down 60 s, also across a switch to reset mode', async () => {
    bridge.handlers.http_fetch = () => JSON.stringify({ ok: true });
    await mount();
    fireEvent.click(screen.getAllByText('Register')[0]);
    fireEvent.change(screen.getByPlaceholderText('Enter phone number'), { target: { value: '13800000000' } });
    await act(async () => { fireEvent.click(screen.getByText('Send Code')); });
    expect(bridge.callsOf('http_fetch')[0].url).toBe('http://127.0.0.1:9/auth/send-code');
    expect(screen.getByText('Resend in 60s')).toBeTruthy();
    await act(async () => { await vi.advanceTimersByTimeAsync(3000); });
    expect(screen.getByText('Resend in 57s')).toBeTruthy();
    fireEvent.click(screen.getByText('Log In'));
    fireEvent.click(screen.getByText('Forgot password?'));
    const btn = screen.getByText('Resend in 57s') as HTMLButtonElement;
    expect(btn.disabled).toBe(true);
    await act(async () => { await vi.advanceTimersByTimeAsync(57_000); });
    expect((screen.getByText('Send Code') as HTMLButtonElement).disabled).toBe(false);
  });

  test('a 5-character new password is refused before any request', async () => {
    await mount();
    fireEvent.click(screen.getByText('Forgot password?'));
    fireEvent.change(screen.getByPlaceholderText('Enter phone number'), { target: { value: '13800000000' } });
    const [np, cp] = screen.getAllByPlaceholderText('At least 6 characters');
    fireEvent.change(np, { target: { value: 'abcde' } });
    fireEvent.change(cp, { target: { value: 'abcde' } });
    await act(async () => { fireEvent.submit(np.closest('form')!); });
    expect(screen.getByRole('alert').textContent).toBe('Password is required');
    expect(bridge.callsOf('http_fetch')).toHaveLength(0);
  });
});

test('the sign-in form opens with the focus in the phone field', async () => {
  const { LoginScreen } = await import('./LoginScreen');
  render(<LoginScreen />);
  expect(document.activeElement).toBe(document.querySelector('input[name=phone]'));
  cleanup();
});
