// When the changelog is asked for: at start and at each window focus, only
// while the stored secrets are read and someone is signed in with a token,
// always with the server address of the moment.
import { act, renderHook } from '@testing-library/react';
import { APP_VERSION } from '../config';
import { setSecretsHydrated } from '../secrets/status';
import { useChangelogStore } from '../stores/changelogStore';
import { useChangelogRefresh, type ChangelogSession } from './useChangelogRefresh';

const original = useChangelogStore.getState().refresh;
let refresh: ReturnType<typeof vi.fn>;

beforeEach(() => {
  refresh = vi.fn(() => Promise.resolve());
  useChangelogStore.setState({ refresh });
  setSecretsHydrated('auth', true);
  setSecretsHydrated('settings', true);
});

afterEach(() => {
  useChangelogStore.setState({ refresh: original });
  setSecretsHydrated('auth', false);
  setSecretsHydrated('settings', false);
  vi.restoreAllMocks();
});

const signedIn: ChangelogSession = { serverUrl: 'ws://a.test/ws', authToken: 'tok', isLoggedIn: true };
const focus = () => act(() => void window.dispatchEvent(new Event('focus')));

test('at start and at each focus, with the address of the moment', () => {
  const hook = renderHook((p: ChangelogSession) => useChangelogRefresh(p), { initialProps: signedIn });
  expect(refresh).toHaveBeenCalledTimes(1);
  expect(refresh).toHaveBeenLastCalledWith({ serverUrl: 'ws://a.test/ws', token: 'tok', currentVersion: APP_VERSION });
  hook.rerender({ ...signedIn, serverUrl: 'ws://b.test/ws' });
  expect(refresh).toHaveBeenCalledTimes(1);
  focus();
  expect(refresh).toHaveBeenCalledTimes(2);
  expect(refresh).toHaveBeenLastCalledWith({ serverUrl: 'ws://b.test/ws', token: 'tok', currentVersion: APP_VERSION });
  hook.unmount();
  focus();
  expect(refresh).toHaveBeenCalledTimes(2);
});

test.each([
  ['signed out', { ...signedIn, isLoggedIn: false }, true],
  ['no token', { ...signedIn, authToken: '' }, true],
  ['secrets not read yet', signedIn, false],
])('never while %s', (_case, session, hydrated) => {
  setSecretsHydrated('auth', hydrated);
  renderHook(() => useChangelogRefresh(session));
  focus();
  expect(refresh).not.toHaveBeenCalled();
});

test('signing out stops the refresh at focus; a failure is only logged', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  refresh.mockImplementation(() => Promise.reject(new Error('boom')));
  const hook = renderHook((p: ChangelogSession) => useChangelogRefresh(p), { initialProps: signedIn });
  await act(async () => {});
  expect(error).toHaveBeenCalledWith('[Changelog] startup refresh failed:', expect.any(Error));
  hook.rerender({ ...signedIn, isLoggedIn: false });
  focus();
  expect(refresh).toHaveBeenCalledTimes(1);
});
