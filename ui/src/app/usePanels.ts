// Which view the main panel shows: the panel flags, the Today screen until it
// is dismissed for the day, the keyboard shortcuts (Escape, Cmd/Ctrl+N) and
// the "open-cs" event that opens the customer-service frame.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LAST_GREETING_KEY } from '../stores/keys';
import { todayDate } from '../util/days';
import { storageGet, storageSet } from '../util/safeStorage';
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
  const [panels, setPanels] = useState<PanelFlags>(closedPanels);
  // The views open when the user signed out are not shown to the next sign-in.
  const signedInBefore = useRef(signedIn);
  useEffect(() => {
    if (signedInBefore.current === signedIn) return;
    signedInBefore.current = signedIn;
    setPanels(closedPanels);
  }, [signedIn]);
  const [showToday, setShowToday] = useState(() => storageGet(LAST_GREETING_KEY) !== todayDate());

  const dismissToday = useCallback(() => {
    storageSet(LAST_GREETING_KEY, todayDate());
    setShowToday(false);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key === 'n') {
        e.preventDefault();
        onNewChat();
        setPanels((f) => closeOnNewChat(f));
      } else if (e.key === 'Escape') {
        setPanels((f) => closeOnEscape(f));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onNewChat]);

  useEffect(() => {
    const openCs = () => setPanels((f) => ({ ...f, customerService: true }));
    window.addEventListener('open-cs', openCs);
    return () => window.removeEventListener('open-cs', openCs);
  }, []);

  return {
    view: choosePanel(panels, showToday, chatEmpty),
    open: (panel) => setPanels((f) => ({ ...f, [panel]: true })),
    close: (panel) => setPanels((f) => ({ ...f, [panel]: false })),
    openFromSidebar: (panel) => setPanels((f) => openFromSidebar(f, panel)),
    openBacktestFromSkills: () => setPanels((f) => ({ ...f, skills: false, backtest: true })),
    dismissToday,
  };
}
