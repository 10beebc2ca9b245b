// The focus follows the main panel's view: a view that opens takes it on its
// heading (or else its first control), and back at the chat the message box
// takes it, unless the new view put it somewhere inside already.
import { useEffect, useRef } from 'react';
import { focusables } from '../dialogs/modal';
import { messageBox } from '../util/focus';
import type { PanelView } from './panels';

/** How many times (every 20 ms) a view whose code is still loading is looked for. */
const LOOKS = 50;

function target(view: PanelView, main: HTMLElement): HTMLElement | null {
  if (view === 'chat') return messageBox();
  const heading = main.querySelector<HTMLElement>('h1, h2, [role="heading"]');
  if (heading) {
    if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
    return heading;
  }
  return focusables(main)[0] ?? null;
}

export function useViewFocus(view: PanelView): void {
  const shown = useRef(view);
  useEffect(() => {
    if (shown.current === view) return;
    shown.current = view;
    let looks = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const place = () => {
      const main = document.querySelector<HTMLElement>('.main-view');
      const at = document.activeElement;
      // The view (or a dialog of it) placed the focus itself.
      if (main && at && at !== main && main.contains(at)) return;
      if (at && at !== document.body && at.closest('[aria-modal="true"]')) return;
      const el = main && target(view, main);
      if (el) el.focus();
      else if (++looks < LOOKS) timer = setTimeout(place, 20);
    };
    place();
    return () => clearTimeout(timer);
  }, [view]);
}
