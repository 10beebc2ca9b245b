// Offered for a while after the chat was cleared: "Undo" puts the
// conversation back as it was stored. The offer waits while the pointer or
// the focus is on it, so it never vanishes under the user's hand.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import './storage-notice.css';

/** How long the offer stays when left alone. */
export const UNDO_SHOWN_MS = 10_000;

export function UndoNotice({ onUndo, onDismiss }: { onUndo: () => void; onDismiss: () => void }) {
  const t = useT();
  const [held, setHeld] = useState(false);
  const latest = useRef(onDismiss);
  latest.current = onDismiss;
  useEffect(() => {
    if (held) return;
    const timer = setTimeout(() => latest.current(), UNDO_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [held]);
  return (
    <div
      className="undo-notice"
      role="status"
      data-testid="undo-notice"
      onMouseEnter={() => setHeld(true)}
      onMouseLeave={() => setHeld(false)}
      onFocus={() => setHeld(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setHeld(false);
      }}
    >
      <span>{t('chat.cleared')}</span>
      <button type="button" className="undo-notice-undo" onClick={onUndo}>
        {t('chat.undo')}
      </button>
      <button type="button" className="storage-notice-close" aria-label={t('appUpdate.errorClose')} onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
