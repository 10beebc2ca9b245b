// Quit (the tray's, the menu's, Ctrl+Q) asks the page first: the native side
// calls `window.kestrumQuitRequested()`. With typed work not saved, the page
// puts its question and answers true (the app stays); on "Discard" it ends
// the app itself. Otherwise it answers false and Quit goes on.
import { useEffect, useRef } from 'react';
import { invoke } from '../native/ipc';
import { log } from '../link/logger';
import { askDiscard, hasUnsavedEdits } from './unsavedEdits';

type QuitHook = { kestrumQuitRequested?: () => boolean };

/** What the native side's Quit asks; true while the page asks the user. */
let waiting = false;

/**
 * Typed work beside the forms' unsaved edits: the chat's draft, which no
 * view change loses but Quit would (it is never stored).
 */
let typedElsewhere: () => boolean = () => false;

export function quitRequested(): boolean {
  if (!hasUnsavedEdits() && !typedElsewhere()) return false;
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

/**
 * Answers the native side's Quit while the calling component is mounted;
 * `draft` is the chat's typed text, which Quit asks about too.
 */
export function useQuitQuestion(draft = ''): void {
  const typed = useRef(draft);
  typed.current = draft;
  useEffect(() => {
    const w = window as unknown as QuitHook;
    w.kestrumQuitRequested = quitRequested;
    typedElsewhere = () => typed.current.trim() !== '';
    return () => {
      if (w.kestrumQuitRequested === quitRequested) delete w.kestrumQuitRequested;
      typedElsewhere = () => false;
    };
  }, []);
}
