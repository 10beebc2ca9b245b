// The main panel's choice as the root view drives it: the "open-cs" event,
// the shortcuts (which leave the customer-service frame alone) and the
// skills library's way to the backtest frame.
import { act, renderHook } from '@testing-library/react';
import { LAST_GREETING_KEY } from '../stores/keys';
import { todayDate } from '../util/days';
import { usePanels, type PanelsOptions } from './usePanels';

const key = (init: KeyboardEventInit) => {
  const ev = new KeyboardEvent('keydown', { ...init, cancelable: true });
  act(() => void window.dispatchEvent(ev));
  return ev;
};

function mount() {
  const onNewChat = vi.fn();
  const hook = renderHook((p: PanelsOptions) => usePanels(p), { initialProps: { chatEmpty: false, onNewChat } });
  return { onNewChat, hook, panels: () => hook.result.current };
}

beforeEach(() => localStorage.setItem(LAST_GREETING_KEY, todayDate()));

test('"open-cs" opens the customer-service frame; Escape and Cmd/Ctrl+N leave it open', () => {
  const { onNewChat, panels } = mount();
  expect(panels().view).toBe('chat');
  act(() => void window.dispatchEvent(new Event('open-cs')));
  expect(panels().view).toBe('customerService');
  act(() => panels().openFromSidebar('settings'));
  key({ key: 'Escape' });
  expect(panels().view).toBe('customerService');
  const ev = key({ key: 'n', ctrlKey: true });
  expect(ev.defaultPrevented).toBe(true);
  expect(onNewChat).toHaveBeenCalledTimes(1);
  expect(panels().view).toBe('customerService');
  act(() => panels().close('customerService'));
  expect(panels().view).toBe('chat');
});

test('the skills library\'s backtest card closes the library and opens the frame', () => {
  const { panels } = mount();
  act(() => panels().openFromSidebar('skills'));
  expect(panels().view).toBe('skills');
  act(() => panels().openBacktestFromSkills());
  expect(panels().view).toBe('backtest');
  key({ key: 'Escape' });
  expect(panels().view).toBe('chat');
});

test('signing out and in again starts at the chat, with no view left open', () => {
  const onNewChat = vi.fn();
  const hook = renderHook((p: PanelsOptions) => usePanels(p), { initialProps: { chatEmpty: false, onNewChat, signedIn: true } });
  act(() => hook.result.current.openFromSidebar('settings'));
  expect(hook.result.current.view).toBe('settings');
  hook.rerender({ chatEmpty: false, onNewChat, signedIn: false });
  hook.rerender({ chatEmpty: false, onNewChat, signedIn: true });
  expect(hook.result.current.view).toBe('chat');
});
