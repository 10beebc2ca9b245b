// Quit (the tray's, the menu's, Ctrl+Q) asks the page first: the native side
// calls `window.kestrumQuitRequested()`. With typed work not saved, the page
// puts its question and answers true (the app stays); on "Discard" it ends
// the app itself. Otherwise it answers false and Quit goes on.
import { useEffect } from 'react';
import { invoke } from '../native/ipc';
import { log } from '../link/logger';
import { askDiscard, hasUnsavedEdits } from './unsavedEdits';

type QuitHook = { kestrumQuitRequested?: () => boolean };

/** What the native side's Quit asks; true while the page asks the user. */
let waiting = false;

export function quitRequested(): boolean {
  if (!hasUnsavedEdits()) return false;
  // Quit pressed again while its question is open: the one question answers both.
  if (waiting) return true;
  waiting = true;
  void askDiscard().then((discard) => {
    waiting = false;
    if (!discard) return;
    invoke('plugin:process|exit', { code: 0 }).catch((e) => log.error('[Quit] could not quit:', e));
  });
  return true;
}

/** Answers the native side's Quit while the calling component is mounted. */
export function useQuitQuestion(): void {
  useEffect(() => {
    const w = window as unknown as QuitHook;
    w.kestrumQuitRequested = quitRequested;
    return () => {
      if (w.kestrumQuitRequested === quitRequested) delete w.kestrumQuitRequested;
    };
  }, []);
}
