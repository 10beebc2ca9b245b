import { act, fireEvent, render, screen } from '@testing-library/react';

const calls: { cmd: string; args: any }[] = [];
let failStop = false;
vi.mock('../native/ipc', () => ({
  invoke: async (cmd: string, args: any) => {
    calls.push({ cmd, args });
    if (cmd === 'stop_local_openclaw' && failStop) throw 'not running';
    return null;
  },
  Channel: class {},
}));

import { useAuthStore } from '../stores/authStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useChangelogStore } from '../stores/changelogStore';
import { SettingsPanel } from './SettingsPanel';
import { APP_VERSION } from '../config';
import { answerDialog, useDialogQueue } from '../dialogs/appDialogs';
import { changePersonalization, complaintBody, signOut, submitComplaint } from './settingsActions';
import { setServiceFetch, type ServiceExchange } from '../service/client';

/** The service's answers: every call gets the JSON text of `v`. */
const answering = (v: unknown) => async () => JSON.stringify(v);

afterEach(() => setServiceFetch(null));

beforeEach(() => {
  calls.length = 0;
  failStop = false;
  setServiceFetch(answering({}));
  useAuthStore.getState().login({ userId: 'u1', phone: '13800000000', token: 'tok' });
  useSettingsStore.getState().setLocale('en');
  useChangelogStore.setState({ hasUnseen: false, response: null });
});

test('save turns a stored "openclaw" mode into "builtin"', async () => {
  useSettingsStore.getState().setMode('openclaw');
  const transport = vi.fn(answering({ ok: true, enabled: false }));
  setServiceFetch(transport);
  render(<SettingsPanel onClose={() => {}} />);
  expect(document.querySelector('.settings-mode-card.active')).toBeTruthy();
  await act(async () => {});
  expect(useSettingsStore.getState().personalizationEnabled).toBe(false);
  // Sent by the page's own fetch with the token (how that goes out: service/client.test.ts).
  expect(transport).toHaveBeenCalledWith({
    url: expect.stringContaining('/api/user/settings/personalization'),
    method: 'GET',
    authToken: 'tok',
    byPage: true,
  });
  vi.useFakeTimers();
  fireEvent.click(screen.getByText('Save'));
  expect(useSettingsStore.getState().mode).toBe('builtin');
  expect(document.querySelector('.settings-save.saved')?.textContent).toBe('Saved');
  act(() => vi.advanceTimersByTime(2000));
  expect(document.querySelector('.settings-save.saved')).toBeNull();
  vi.useRealTimers();
});

test('changing the language without save changes only the view', async () => {
  render(<SettingsPanel onClose={() => {}} />);
  fireEvent.click(screen.getByText('中文'));
  expect(screen.getByText(`ORLIX 桌面版 v${APP_VERSION}`)).toBeTruthy();
  expect(useSettingsStore.getState().locale).toBe('en');
  fireEvent.click(screen.getByText('版本日志'));
  expect(calls.at(-1)).toEqual({ cmd: 'open_url', args: { url: 'https://www.orlix.app/zh/changelog' } });
  fireEvent.click(screen.getByText('Save'));
  expect(useSettingsStore.getState().locale).toBe('zh');
  // The whole view now follows the stored language.
  expect(screen.queryByText('Settings')).toBeNull();
});

test('complaint: 2500 pasted characters keep 2000', async () => {
  render(<SettingsPanel onClose={() => {}} />);
  fireEvent.click(document.querySelector('.settings-complaint-row')!);
  fireEvent.change(document.querySelector('.complaint-description')!, { target: { value: 'x'.repeat(2500) } });
  expect((document.querySelector('.complaint-description') as HTMLTextAreaElement).value).toHaveLength(2000);
  expect(document.querySelector('.complaint-counter')!.textContent).toBe('2000 / 2000');
});

test.each([
  ['', 'a', 'tok', { errorKey: 'complaint.errorDescriptionRequired' }],
  ['  text ', '   ', 'tok', { body: { description: 'text' } }],
  ['text', ' me@x.io ', 'tok', { body: { description: 'text', reporter_email: 'me@x.io' } }],
  ['text', 'me@x', 'tok', { errorKey: 'complaint.errorInvalidEmail' }],
  ['text', 'a b@x.io', 'tok', { errorKey: 'complaint.errorInvalidEmail' }],
  ['text', '', '', { errorKey: 'complaint.errorLoginRequired' }],
])('complaint body %j / %j', (d, e, tok, expected) => {
  expect(complaintBody(d, e, tok)).toEqual(expected);
});

test.each([
  ['accepted with a message', async () => '{"ok":true,"message":"Thanks"}', { ok: true, message: 'Thanks' }],
  ['accepted without one', async () => '{"ok":true}', { ok: true, message: 'complaint.successMessage' }],
  ['refused with a reason', async () => '{"ok":false,"error":"Too many reports"}', { ok: false, error: 'Too many reports' }],
  ['refused without one', async () => '{"ok":false}', { ok: false, error: 'complaint.errorGeneric' }],
  ['not reached', async (): Promise<string> => { throw new TypeError('Failed to fetch'); }, { ok: false, error: 'Failed to fetch' }],
  ['not reached, no text', async (): Promise<string> => { throw new Error(''); }, { ok: false, error: 'complaint.errorNetwork' }],
  ['an answer that is not JSON', async () => '<html>', { ok: false, error: expect.stringContaining('JSON') }],
] as [string, () => Promise<string>, unknown][])('problem report %s', async (_n, answer, want) => {
  const seen: ServiceExchange[] = [];
  setServiceFetch((x) => {
    seen.push(x);
    return answer();
  });
  expect(await submitComplaint('wss://h/ws', 'tok', { description: 'd', reporter_email: 'me@x.io' }, (k) => k)).toEqual(want);
  expect(seen).toEqual([
    { url: 'https://h/api/safety/complaint', method: 'POST', body: '{"description":"d","reporter_email":"me@x.io"}', authToken: 'tok', byPage: true },
  ]);
});

test('personalization write failure rolls back and shows the translated failure text', async () => {
  let value = true;
  let error: string | null = null;
  const busy: boolean[] = [];
  const seen: ServiceExchange[] = [];
  setServiceFetch(async (x) => {
    seen.push(x);
    return JSON.stringify({ ok: false });
  });
  await changePersonalization(false, {
    serverUrl: 'wss://h/ws',
    token: 'tok',
    current: value,
    store: (v) => (value = v),
    setBusy: (b) => busy.push(b),
    setError: (e) => (error = e),
    t: (k) => k,
  });
  expect(value).toBe(true);
  expect(error).toBe('settings.personalizationFailMsg');
  expect(busy).toEqual([true, false]);
  expect(seen).toEqual([
    { url: 'https://h/api/user/settings/personalization', method: 'PUT', body: '{"enabled":false}', authToken: 'tok', byPage: true },
  ]);
  await changePersonalization(false, {
    serverUrl: 'x', token: '', current: true,
    store: () => {}, setBusy: () => {}, setError: (e) => (error = e), t: (k) => k,
  });
  expect(error).toBe('settings.personalizationLoginPromptMsg');
  expect(seen).toHaveLength(1);
});

test('sign-out still logs out when the stop command fails', async () => {
  useSettingsStore.getState().setLocalOpenclawInstalled(true);
  useSettingsStore.getState().setLocalAgentInstalled(true);
  failStop = true;
  render(<SettingsPanel onClose={() => {}} />);
  await act(async () => {
    fireEvent.click(screen.getByText('Log Out'));
  });
  expect(calls.some((c) => c.cmd === 'stop_local_openclaw')).toBe(true);
  expect(useAuthStore.getState().isLoggedIn).toBe(false);
  expect(useSettingsStore.getState().localOpenclawInstalled).toBe(false);
  expect(useSettingsStore.getState().localAgentInstalled).toBe(false);
  // The same order through the action itself.
  const log: string[] = [];
  await signOut({
    stopLocalOpenclaw: async () => Promise.reject('x'),
    logout: () => log.push('logout'),
    setLocalOpenclawInstalled: () => log.push('oc'),
    setLocalAgentInstalled: () => log.push('agent'),
  });
  expect(log).toEqual(['logout', 'oc', 'agent']);
});

test('sign-out with an unsaved change asks first: "Keep editing" keeps the user signed in, "Discard" signs out', async () => {
  render(<SettingsPanel onClose={() => {}} />);
  fireEvent.click(screen.getByText('中文'));
  for (const discard of [false, true]) {
    await act(async () => {
      fireEvent.click(document.querySelector('.settings-logout')!);
    });
    const q = useDialogQueue.getState().queue;
    expect(q).toHaveLength(1);
    await act(async () => answerDialog(q[0].id, discard));
    expect(useAuthStore.getState().isLoggedIn).toBe(!discard);
    expect(calls.some((c) => c.cmd === 'stop_local_openclaw')).toBe(discard);
  }
});

test('opened before the keys are read back: the key shows once read, and a Save meanwhile never wipes it', async () => {
  const { setSecretsHydrated } = await import('../secrets/status');
  const s = useSettingsStore.getState();
  s.setBuiltinSubMode('byok');
  s.setApiKey('');
  setSecretsHydrated('settings', false);
  setServiceFetch(answering({ ok: false }));
  render(<SettingsPanel onClose={() => {}} />);
  const input = () => document.querySelector('.settings-apikey') as HTMLInputElement;
  expect(input().value).toBe('');
  // The key arrives from the credential store.
  await act(async () => {
    useSettingsStore.setState({ apiKey: 'sk-user-key' });
    setSecretsHydrated('settings', true);
  });
  expect(input().value).toBe('sk-user-key');
  fireEvent.click(screen.getByText('Save'));
  expect(useSettingsStore.getState().apiKey).toBe('sk-user-key');
});

test('a Save while the keys are still being read keeps the stored key', async () => {
  const { setSecretsHydrated } = await import('../secrets/status');
  useSettingsStore.getState().setBuiltinSubMode('byok');
  setSecretsHydrated('settings', false);
  setServiceFetch(answering({ ok: false }));
  render(<SettingsPanel onClose={() => {}} />);
  // Read back while the view shows its early copy.
  useSettingsStore.setState({ apiKey: 'sk-late' });
  fireEvent.click(screen.getByText('Save'));
  expect(useSettingsStore.getState().apiKey).toBe('sk-late');
  setSecretsHydrated('settings', true);
});

test('keyboard: the switch has a name and keeps the focus across a change; the problem report is a button whose dialog opens in its description', async () => {
  let answer: (v: string) => void = () => {};
  setServiceFetch((x) =>
    x.method === 'PUT' || x.method === 'POST' ? new Promise<string>((r) => (answer = r)) : Promise.resolve(JSON.stringify({ ok: true, enabled: false })),
  );
  render(<SettingsPanel onClose={() => {}} />);
  await act(async () => {});
  const sw = screen.getByRole('switch', { name: 'Personalized Suggestions' });
  sw.focus();
  await act(async () => void fireEvent.click(sw));
  expect(document.activeElement).toBe(sw);
  await act(async () => answer(JSON.stringify({ ok: true })));
  expect(document.activeElement).toBe(sw);
  const report = screen.getByRole('button', { name: /Report a Problem/ });
  report.focus();
  fireEvent.click(report);
  expect(document.activeElement).toBe(document.querySelector('.complaint-description'));
  fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
  expect(document.activeElement).toBe(report);
});
