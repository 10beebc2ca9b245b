// The vault dialog's own states: opened in set-up or unlock form, the server's
// vault errors and a failed send shown as its error, closed by an unlock, a
// lock or its close action; the chat is told of unlocks and locks.
import { act, renderHook } from '@testing-library/react';
import type { NativeLinkApi } from '../link/useNativeLink';
import { useVault } from './useVault';

type Slot = ((...a: any[]) => void) | null;

function fakeLink(send: (password: string, confirm: string | undefined, isSetup: boolean) => Promise<unknown>) {
  const slots: Record<string, Slot> = {};
  const slot = (name: string) => (fn: Slot) => void (slots[name] = fn);
  const ws = {
    setOnVaultPasswordRequest: slot('request'),
    setOnVaultUnlocked: slot('unlocked'),
    setOnVaultLocked: slot('locked'),
    setOnVaultError: slot('error'),
    sendVaultPassword: vi.fn(send),
  } as unknown as NativeLinkApi;
  const fire = (name: string, ...args: unknown[]) => act(() => slots[name]!(...args));
  return { ws, slots, fire };
}

function mount(send = () => Promise.resolve(null as unknown)) {
  const link = fakeLink(send);
  const chat = { vaultUnlocked: vi.fn(), vaultLocked: vi.fn() };
  const hook = renderHook(() => useVault(link.ws, chat));
  return { ...link, chat, hook, state: () => hook.result.current };
}

test('a request opens the form it asks for, a vault error shows in it, a submit sends with that form and clears the error', async () => {
  const { ws, fire, state } = mount();
  expect(state().open).toBe(false);
  fire('request', true);
  expect(state()).toMatchObject({ open: true, isSetup: true, error: null });
  fire('error', 'wrong password');
  expect(state().error).toBe('wrong password');
  await act(async () => state().submit('pw12', 'pw12'));
  expect(ws.sendVaultPassword).toHaveBeenCalledWith('pw12', 'pw12', true);
  expect(state().error).toBeNull();
  fire('request', false);
  await act(async () => state().submit('pw12'));
  expect(ws.sendVaultPassword).toHaveBeenLastCalledWith('pw12', undefined, false);
});

test.each([
  ['a text', 'Not connected', 'Not connected'],
  ['an Error', new Error('send failed'), 'send failed'],
])('a send that fails with %s becomes the dialog error', async (_kind, failure, shown) => {
  const { fire, state } = mount(() => Promise.reject(failure));
  fire('request', false);
  await act(async () => state().submit('pw12'));
  expect(state()).toMatchObject({ open: true, error: shown });
});

test.each([
  ['an unlock', 'unlocked', ['Vault open'], 'vaultUnlocked'],
  ['a lock', 'locked', [], 'vaultLocked'],
] as const)('%s closes the dialog, clears its error and tells the chat', (_what, event, args, told) => {
  const { fire, state, chat } = mount();
  fire('request', false);
  fire('error', 'locked out');
  fire(event, ...args);
  expect(state()).toMatchObject({ open: false, error: null });
  expect(chat[told]).toHaveBeenCalledWith(...args);
});

test('closing clears the error; unmounting empties the listener slots', () => {
  const { fire, state, slots, hook } = mount();
  fire('request', false);
  fire('error', 'wrong password');
  act(() => state().close());
  expect(state()).toMatchObject({ open: false, error: null });
  hook.unmount();
  expect(Object.values(slots)).toEqual([null, null, null, null]);
});
