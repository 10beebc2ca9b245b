// Shows the page's questions and notices (appDialogs) one at a time: a
// dimmed layer and a card with the text and its buttons. Enter answers with
// the primary button, Escape with the secondary one (or closes a notice);
// the focus then goes back to what had it before the dialog opened.
import { useEffect, useRef, type KeyboardEvent } from 'react';
import { useT } from '../i18n';
import { answerDialog, useDialogQueue, type DialogRequest } from './appDialogs';
import { useModal } from './modal';

export function DialogHost() {
  const req = useDialogQueue((s) => s.queue[0]);
  if (!req) return null;
  return <DialogCard key={req.id} req={req} />;
}

function DialogCard({ req }: { req: DialogRequest }) {
  const t = useT();
  const isConfirm = req.kind === 'confirm';
  // The answer Enter gives and the button that holds the focus: "cancel"
  // for a question whose primary answer throws something away.
  const safeAnswer = isConfirm && req.safeAnswer === 'cancel' ? false : true;
  const primary = useRef<HTMLButtonElement>(null);
  const secondary = useRef<HTMLButtonElement>(null);
  const card = useModal(() => answerDialog(req.id, false));

  useEffect(() => {
    (safeAnswer ? primary : secondary).current?.focus();
  }, [safeAnswer]);

  // Focus that went nowhere (a click on the page's empty space, the window
  // given back by another app) leaves the dialog in charge of Enter.
  useEffect(() => {
    const onWindowKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      const at = document.activeElement;
      if (at && at !== document.body && at !== document.documentElement) return;
      e.preventDefault();
      answerDialog(req.id, safeAnswer);
    };
    window.addEventListener('keydown', onWindowKey);
    return () => window.removeEventListener('keydown', onWindowKey);
  }, [req.id, safeAnswer]);

  const onKeyDown = (e: KeyboardEvent) => {
    // The dialog owns the keyboard while it is open: no shortcut of the
    // page behind it runs.
    e.stopPropagation();
    // Enter on a button answers with that button (Cancel stays Cancel);
    // elsewhere in the card it gives the safe answer.
    if (e.key !== 'Enter') return;
    const onButton = e.target instanceof HTMLButtonElement;
    if (onButton && e.target !== primary.current && e.target !== secondary.current) return;
    e.preventDefault();
    answerDialog(req.id, onButton ? e.target === primary.current : safeAnswer);
  };
  return (
    <div className="app-dialog-overlay" onKeyDown={onKeyDown}>
      <div ref={card} className="app-dialog" role={isConfirm ? 'alertdialog' : 'dialog'} aria-modal="true" data-kind={req.kind}>
        <p className="app-dialog-text">{req.text}</p>
        <div className="app-dialog-actions">
          {isConfirm && (
            <button
              type="button"
              ref={secondary}
              className="app-dialog-btn app-dialog-secondary"
              onClick={() => answerDialog(req.id, false)}
            >
              {req.cancelLabel || t('dialog.cancel')}
            </button>
          )}
          <button
            type="button"
            ref={primary}
            className="app-dialog-btn app-dialog-primary"
            onClick={() => answerDialog(req.id, true)}
          >
            {req.confirmLabel || t('dialog.ok')}
          </button>
        </div>
      </div>
    </div>
  );
}
