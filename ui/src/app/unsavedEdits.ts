// Typed work not saved yet. Every form with free text says here whether it
// holds some, under the view it is shown in; whatever would throw that work
// away (a view's close button, Escape, another view, the new-chat key, a
// form's own back button, Quit) asks first with `askDiscard`.
import { useEffect, useRef } from 'react';
import { askConfirm } from '../dialogs/appDialogs';
import { translate } from '../i18n';
import { useSettingsStore } from '../stores/settingsStore';
import type { PanelView } from './panels';

interface Holder {
  view: PanelView;
  check: () => boolean;
}

const holders = new Set<Holder>();

/** A form of the view `view` holds unsaved edits while `hasEdits` is true. */
export function useUnsavedEdits(view: PanelView, hasEdits: boolean): void {
  const latest = useRef(hasEdits);
  latest.current = hasEdits;
  useEffect(() => {
    const holder: Holder = { view, check: () => latest.current };
    holders.add(holder);
    return () => {
      holders.delete(holder);
    };
  }, [view]);
}

/** A form of the view `view` (of any view, when left out) holds edits not saved. */
export function hasUnsavedEdits(view?: PanelView): boolean {
  for (const h of holders) if ((view === undefined || h.view === view) && h.check()) return true;
  return false;
}

let asking: Promise<boolean> | null = null;

/**
 * "You have changes that are not saved. Discard them?", with "Keep editing"
 * as the answer Enter gives. True on "Discard". While the question is open,
 * a second caller is given the same answer (one question on screen).
 */
export function askDiscard(): Promise<boolean> {
  if (asking) return asking;
  const locale = useSettingsStore.getState().locale;
  const t = (key: string) => translate(locale, key);
  asking = askConfirm(t('unsaved.question'), {
    confirmLabel: t('unsaved.discard'),
    cancelLabel: t('unsaved.keep'),
    safeAnswer: 'cancel',
  }).finally(() => {
    asking = null;
  });
  return asking;
}

/** Runs `leave` at once when `hasEdits` is false, else only on "Discard". */
export function leaveAsking(hasEdits: boolean, leave: () => void): void {
  if (!hasEdits) {
    leave();
    return;
  }
  void askDiscard().then((yes) => {
    if (yes) leave();
  });
}
