// The native side's Quit asks the page: nothing unsaved lets it go on; typed
// work not saved puts the question, "Keep editing" keeps the app, "Discard"
// ends it through process|exit.
import { act, renderHook } from '@testing-library/react';
import { answerDialog, useDialogQueue } from '../dialogs/appDialogs';
import { useQuitQuestion } from './quitQuestion';
import { useUnsavedEdits } from './unsavedEdits';

const h = vi.hoisted(() => ({ invoke: vi.fn(async () => null) }));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => h.invoke(...(a as [])) }));

const asked = () => (window as unknown as { kestrumQuitRequested?: () => boolean }).kestrumQuitRequested?.();

test('Quit asks only with unsaved edits, and ends the app only on "Discard"', async () => {
  let edits = false;
  const hook = renderHook(() => {
    useQuitQuestion();
    useUnsavedEdits('memory', edits);
  });
  expect(asked()).toBe(false);
  expect(useDialogQueue.getState().queue).toHaveLength(0);
  edits = true;
  hook.rerender();
  for (const discard of [false, true]) {
    h.invoke.mockClear();
    expect(asked()).toBe(true);
    // A second Quit while the question is open puts no second one.
    expect(asked()).toBe(true);
    const q = useDialogQueue.getState().queue;
    expect(q).toHaveLength(1);
    expect(q[0].safeAnswer).toBe('cancel');
    await act(async () => answerDialog(q[0].id, discard));
    expect(h.invoke.mock.calls).toEqual(discard ? [['plugin:process|exit', { code: 0 }]] : []);
  }
  hook.unmount();
  expect(asked()).toBeUndefined();
});

test('a typed chat draft makes Quit ask too; an empty or blank one does not', async () => {
  let draft = '';
  const hook = renderHook(() => useQuitQuestion(draft));
  expect(asked()).toBe(false);
  draft = '   ';
  hook.rerender();
  expect(asked()).toBe(false);
  draft = 'half a message';
  hook.rerender();
  expect(asked()).toBe(true);
  const q = useDialogQueue.getState().queue;
  expect(q).toHaveLength(1);
  await act(async () => answerDialog(q[0].id, false));
  hook.unmount();
});
