// Views that hold typed work not saved yet say so here; whatever would take
// such a view off the screen (its close button, Escape, another view, the
// new-chat key) asks first.
import { useEffect, useRef } from 'react';
import type { PanelView } from './panels';

const holders = new Map<PanelView, () => boolean>();

/** The view `view` holds unsaved edits while `hasEdits` is true. */
export function useUnsavedEdits(view: PanelView, hasEdits: boolean): void {
  const latest = useRef(hasEdits);
  latest.current = hasEdits;
  useEffect(() => {
    const check = () => latest.current;
    holders.set(view, check);
    return () => {
      if (holders.get(view) === check) holders.delete(view);
    };
  }, [view]);
}

/** The view `view` is on screen now with edits not saved. */
export function hasUnsavedEdits(view: PanelView): boolean {
  return holders.get(view)?.() ?? false;
}
