// Focus that would fall to the page body (the control that had it went away
// or was disabled) is put where the user is, so the next Tab does not start
// again from the top.
import { useEffect, useRef, type RefObject } from 'react';

/** Nothing of the page has the focus (it fell to the body). */
export function focusLost(): boolean {
  const at = document.activeElement;
  return !at || at === document.body || at === document.documentElement || !at.isConnected;
}

/** Once the page has settled: focuses what `target` gives when the focus was lost. */
export function focusIfLost(target: () => HTMLElement | null | undefined): void {
  setTimeout(() => {
    if (focusLost()) target()?.focus();
  }, 0);
}

/** The chat's message box, when it is shown and usable. */
export function messageBox(): HTMLTextAreaElement | null {
  return document.querySelector<HTMLTextAreaElement>('textarea.chat-input:not([disabled])');
}

/**
 * When `key` changes (a button swapped for another, a control disabled
 * and enabled again) and the focus was lost meanwhile, `ref`'s element
 * takes it.
 */
export function useFocusIfLost(ref: RefObject<HTMLElement | null>, key: unknown): void {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (focusLost()) ref.current?.focus();
  }, [key, ref]);
}
