// Escape for dialogs opened over a view: the newest open dialog takes the
// key and closes only itself; the views behind it (and the root view's own
// Escape, which closes one view) never see it. When a dialog goes away and
// the focus went with it, the focus returns to what opened the dialog.
import { useEffect, useRef, useState } from 'react';

interface Layer {
  onEscape: () => void;
}

const layers: Layer[] = [];
let listening = false;

function onKeyDown(e: KeyboardEvent) {
  // An input method's candidate window takes its own Escape.
  if (e.key !== 'Escape' || e.isComposing || layers.length === 0) return;
  e.preventDefault();
  // Heard first (capturing on the window), so nothing behind runs.
  e.stopImmediatePropagation();
  layers[layers.length - 1].onEscape();
}

/** Number of dialogs open now (for tests). */
export function openLayers(): number {
  return layers.length;
}

/**
 * Makes the calling component a dialog for Escape while it is mounted:
 * Escape calls `onEscape` (which closes it, or does nothing for a dialog
 * that must be answered) as long as no dialog opened after it is still open.
 */
export function useEscapeLayer(onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  // Taken at the first render, before the dialog moves the focus into itself.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(() => {
    const layer: Layer = { onEscape: () => latest.current() };
    layers.push(layer);
    if (!listening) {
      window.addEventListener('keydown', onKeyDown, true);
      listening = true;
    }
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      const focusLost = !document.activeElement || document.activeElement === document.body;
      if (focusLost && opener && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, [opener]);
}

/** `useEscapeLayer` for a dialog shown by a component that is not its own. */
export function EscapeLayer({ onEscape }: { onEscape: () => void }): null {
  useEscapeLayer(onEscape);
  return null;
}
