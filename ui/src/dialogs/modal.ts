// Keyboard modality for dialogs: while a dialog is open, everything of the
// page outside it is inert (not focusable, not clickable, hidden from
// assistive technology), Tab and Shift+Tab cycle inside it, and focus that
// somehow lands behind it is brought back. Only the newest dialog counts:
// a question asked over a dialog makes that dialog inert too until answered.
import { useEffect, useRef, type RefObject } from 'react';
import { useEscapeLayer } from './escapeLayer';
import { focusIfLost } from '../util/focus';

const stack: HTMLElement[] = [];
/** Elements this module made inert (never those that were inert already). */
const marked = new Set<Element>();
let listening = false;

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), iframe, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';
const FIELDS = 'input:not([disabled]):not([type="hidden"]), textarea:not([disabled]), select:not([disabled])';

/** The element is laid out (not hidden). */
export function visible(el: HTMLElement): boolean {
  // jsdom lays nothing out: there every element counts as shown.
  if (typeof el.getClientRects !== 'function' || navigator.userAgent.includes('jsdom')) return true;
  return el.getClientRects().length > 0;
}

/** The elements Tab stops at inside `root`, in document order. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[inert]') && visible(el));
}

/** The dialog's first field, or else its first focusable control. */
export function firstStop(root: HTMLElement): HTMLElement | null {
  const field = Array.from(root.querySelectorAll<HTMLElement>(FIELDS)).find(visible);
  return field ?? focusables(root)[0] ?? null;
}

function applyInert() {
  for (const el of marked) {
    el.removeAttribute('inert');
    el.removeAttribute('aria-hidden');
  }
  marked.clear();
  const top = stack[stack.length - 1];
  if (!top) return;
  let node: Element = top;
  while (node.parentElement && node !== document.body) {
    const parent: Element = node.parentElement;
    for (const sib of Array.from(parent.children)) {
      if (sib === node || sib.hasAttribute('inert') || sib.tagName === 'SCRIPT' || sib.tagName === 'STYLE') continue;
      sib.setAttribute('inert', '');
      sib.setAttribute('aria-hidden', 'true');
      marked.add(sib);
    }
    node = parent;
  }
}

function top(): HTMLElement | undefined {
  return stack[stack.length - 1];
}

function onKeyDown(e: KeyboardEvent) {
  const dlg = top();
  if (!dlg || e.key !== 'Tab') return;
  const stops = focusables(dlg);
  e.preventDefault();
  if (stops.length === 0) {
    dlg.focus();
    return;
  }
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
  stops[next].focus();
}

function onFocusIn(e: FocusEvent) {
  const dlg = top();
  const target = e.target as Node | null;
  if (!dlg || !target || dlg.contains(target)) return;
  (firstStop(dlg) ?? dlg).focus();
}

/** Number of modal dialogs open now (for tests). */
export function openModals(): number {
  return stack.length;
}

/**
 * Makes the element behind the returned ref a modal dialog while the calling
 * component is mounted: focus moves into it (its first field, else its first
 * control, unless the component put it somewhere inside already), stays in
 * it, nothing outside can be reached, Escape calls `onEscape`, and on close
 * the focus goes back to what had it before.
 */
export function useModal<T extends HTMLElement = HTMLDivElement>(onEscape: () => void): RefObject<T> {
  const ref = useRef<T>(null);
  // Declared before the escape layer: on close its clean-up (inert lifted)
  // runs first, so the escape layer can give the focus back to the opener.
  useEffect(() => {
    const dlg = ref.current;
    if (!dlg) return;
    if (!dlg.hasAttribute('tabindex')) dlg.tabIndex = -1;
    stack.push(dlg);
    applyInert();
    if (!listening) {
      window.addEventListener('keydown', onKeyDown, true);
      document.addEventListener('focusin', onFocusIn, true);
      listening = true;
    }
    if (!dlg.contains(document.activeElement)) (firstStop(dlg) ?? dlg).focus();
    return () => {
      stack.splice(stack.indexOf(dlg), 1);
      // Before the escape layer gives the focus back: the opener must not be inert.
      applyInert();
      // A dialog left open under this one (whose opener was gone or
      // disabled meanwhile) takes the focus back, rather than the page body.
      focusIfLost(() => {
        const below = top();
        return below ? (firstStop(below) ?? below) : null;
      });
    };
  }, []);
  useEscapeLayer(onEscape);
  return ref;
}
