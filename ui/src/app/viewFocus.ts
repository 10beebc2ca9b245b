// The focus follows the main panel's view: a view that opens takes it on its
// heading (or else its first control), and back at the chat the message box
// takes it, unless the new view put it somewhere inside already.
import { useEffect, useRef } from 'react';
import { focusables, visible } from '../dialogs/modal';
import { messageBox } from '../util/focus';
import type { PanelView } from './panels';

/** How many times (every 20 ms) a view whose code is still loading is looked for. */
const LOOKS = 50;

function target(view: PanelView, main: HTMLElement): HTMLElement | null {
  if (view === 'chat') {
    // The box, or while it cannot be used (the link is down) the chat's
    // first control: never the page body.
    const box = messageBox();
    return box && visible(box) ? box : (focusables(main)[0] ?? null);
  }
  // The view before may still be there, hidden, while this one's code loads.
  const heading = Array.from(main.querySelectorAll<HTMLElement>('h1, h2, [role="heading"]')).find(visible);
  if (heading) {
    if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
    return heading;
  }
  return focusables(main)[0] ?? null;
}

export function useViewFocus(view: PanelView): void {
  const shown = useRef(view);
  // What had the focus when the view changed (read while rendering the change).
  const focusBefore = useRef<Element | null>(null);
  if (shown.current !== view && typeof document !== 'undefined') focusBefore.current = document.activeElement;
  useEffect(() => {
    if (shown.current === view) return;
    shown.current = view;
    let looks = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const place = () => {
      const main = document.querySelector<HTMLElement>('.main-view');
      const at = document.activeElement;
      // The new view (or a dialog of it) placed the focus itself.
      const placed = at instanceof HTMLElement && at !== focusBefore.current && main?.contains(at) && visible(at);
      if (placed || (at && at !== document.body && at.closest('[aria-modal="true"]'))) return;
      const el = main && target(view, main);
      if (el) el.focus();
      else if (++looks < LOOKS) timer = setTimeout(place, 20);
    };
    place();
    return () => clearTimeout(timer);
  }, [view]);
}
