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
  // Nor does the settings view under the frame hear it.
  act(() => panels().close('customerService'));
  expect(panels().view).toBe('settings');
  act(() => void window.dispatchEvent(new Event('open-cs')));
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

test.each([
  ['Escape', (p: ReturnType<typeof usePanels>) => void p, () => key({ key: 'Escape' })],
  ['its close action', (p: ReturnType<typeof usePanels>) => act(() => p.close('settings')), () => undefined],
  ['another view', (p: ReturnType<typeof usePanels>) => act(() => p.openFromSidebar('memory')), () => undefined],
])('a view with unsaved edits asks before %s takes it away; "Keep editing" keeps it', async (_what, action, press) => {
  const { useUnsavedEdits } = await import('./unsavedEdits');
  const { useDialogQueue, answerDialog } = await import('../dialogs/appDialogs');
  const hook = renderHook(() => {
    const p = usePanels({ chatEmpty: false, onNewChat: () => undefined });
    useUnsavedEdits('settings', p.view === 'settings');
    return p;
  });
  act(() => hook.result.current.openFromSidebar('settings'));
  for (const answer of [false, true]) {
    action(hook.result.current);
    press();
    const asked = useDialogQueue.getState().queue;
    expect(asked).toHaveLength(1);
    expect(asked[0].text).toMatch(/not saved|尚未保存/);
    expect(hook.result.current.view).toBe('settings');
    await act(async () => answerDialog(asked[0].id, answer));
    expect(hook.result.current.view).toBe(answer ? (_what === 'another view' ? 'memory' : 'chat') : 'settings');
  }
  hook.unmount();
});

test('Cmd/Ctrl+N over a view with unsaved edits asks first: "Keep editing" keeps the chat and the view, "Discard" clears and closes', async () => {
  const { useUnsavedEdits } = await import('./unsavedEdits');
  const { useDialogQueue, answerDialog } = await import('../dialogs/appDialogs');
  const onNewChat = vi.fn();
  const hook = renderHook(() => {
    const p = usePanels({ chatEmpty: false, onNewChat });
    useUnsavedEdits('memory', p.view === 'memory');
    return p;
  });
  act(() => hook.result.current.openFromSidebar('memory'));
  for (const answer of [false, true]) {
    key({ key: 'n', ctrlKey: true });
    const asked = useDialogQueue.getState().queue;
    expect(asked).toHaveLength(1);
    expect(asked[0].safeAnswer).toBe('cancel');
    // Nothing is cleared before the answer.
    expect(onNewChat).not.toHaveBeenCalled();
    await act(async () => answerDialog(asked[0].id, answer));
    expect(onNewChat).toHaveBeenCalledTimes(answer ? 1 : 0);
    expect(hook.result.current.view).toBe(answer ? 'chat' : 'memory');
  }
  hook.unmount();
});
