// Which view the main panel shows: the panel flags, the Today screen until it
// is dismissed for the day, the keyboard shortcuts (Escape, Cmd/Ctrl+N) and
// the "open-cs" event that opens the customer-service frame.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LAST_GREETING_KEY } from '../stores/keys';
import { todayDate } from '../util/days';
import { storageGet, storageSet } from '../util/safeStorage';
import { askDiscard, hasUnsavedEdits } from './unsavedEdits';
import {
  choosePanel,
  closedPanels,
  closeOnEscape,
  closeOnNewChat,
  openFromSidebar,
  type PanelFlags,
  type PanelView,
} from './panels';

export interface PanelsOptions {
  /** The chat list is empty (the Today screen shows only then). */
  chatEmpty: boolean;
  /** Cmd/Ctrl+N: clears the chat. */
  onNewChat: () => void;
  /** Someone is signed in: every sign-in starts at the chat with no view open. */
  signedIn?: boolean;
}

export interface Panels {
  view: PanelView;
  open: (panel: keyof PanelFlags) => void;
  close: (panel: keyof PanelFlags) => void;
  /** The sidebar's actions: one view on, the other three off. */
  openFromSidebar: (panel: 'settings' | 'skills' | 'memory') => void;
  /** The skills library's backtest card: the library closes, the frame opens. */
  openBacktestFromSkills: () => void;
  /** Records today's greeting as seen: no Today screen again today. */
  dismissToday: () => void;
}

export function usePanels({ chatEmpty, onNewChat, signedIn = true }: PanelsOptions): Panels {
  const [panels, setPanelsNow] = useState<PanelFlags>(closedPanels);
  const flagsNow = useRef(panels);
  const setPanels = useCallback((next: PanelFlags | ((f: PanelFlags) => PanelFlags)) => {
    const v = typeof next === 'function' ? next(flagsNow.current) : next;
    flagsNow.current = v;
    setPanelsNow(v);
  }, []);
  // The views open when the user signed out are not shown to the next sign-in.
  const signedInBefore = useRef(signedIn);
  useEffect(() => {
    if (signedInBefore.current === signedIn) return;
    signedInBefore.current = signedIn;
    setPanels(closedPanels);
  }, [signedIn, setPanels]);
  const [showToday, setShowToday] = useState(() => storageGet(LAST_GREETING_KEY) !== todayDate());
  const shownNow = useRef({ showToday, chatEmpty });
  shownNow.current = { showToday, chatEmpty };

  /**
   * Changes the flags, unless that takes a view with unsaved edits off the
   * screen: then the user is asked first, and on "Keep editing" nothing
   * changes (`then`, the act that goes with the change, does not run either).
   */
  const change = useCallback(
    (next: (f: PanelFlags) => PanelFlags, then?: () => void) => {
      const { showToday: today, chatEmpty: empty } = shownNow.current;
      const before = choosePanel(flagsNow.current, today, empty);
      const after = choosePanel(next(flagsNow.current), today, empty);
      if (before === after || !hasUnsavedEdits(before)) {
        setPanels(next);
        then?.();
        return;
      }
      void askDiscard().then((yes) => {
        if (!yes) return;
        setPanels(next);
        then?.();
      });
    },
    [setPanels],
  );

  const dismissToday = useCallback(() => {
    storageSet(LAST_GREETING_KEY, todayDate());
    setShowToday(false);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key === 'n') {
        e.preventDefault();
        // The question (if any) comes first: "Keep editing" keeps the chat too.
        change(closeOnNewChat, onNewChat);
      } else if (e.key === 'Escape') {
        // The customer-service frame ignores Escape, also for the views under it.
        if (flagsNow.current.customerService) return;
        change(closeOnEscape);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onNewChat, change]);

  useEffect(() => {
    const openCs = () => change((f) => ({ ...f, customerService: true }));
    window.addEventListener('open-cs', openCs);
    return () => window.removeEventListener('open-cs', openCs);
  }, [change]);

  return {
    view: choosePanel(panels, showToday, chatEmpty),
    open: (panel) => change((f) => ({ ...f, [panel]: true })),
    close: (panel) => change((f) => ({ ...f, [panel]: false })),
    openFromSidebar: (panel) => change((f) => openFromSidebar(f, panel)),
    openBacktestFromSkills: () => change((f) => ({ ...f, skills: false, backtest: true })),
    dismissToday,
  };
}
