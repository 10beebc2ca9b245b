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
  const primary = useRef<HTMLButtonElement>(null);
  const card = useModal(() => answerDialog(req.id, false));

  useEffect(() => {
    primary.current?.focus();
  }, []);

  const isConfirm = req.kind === 'confirm';
  const onKeyDown = (e: KeyboardEvent) => {
    // The dialog owns the keyboard while it is open: no shortcut of the
    // page behind it runs.
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      answerDialog(req.id, true);
    }
  };
  return (
    <div className="app-dialog-overlay" onKeyDown={onKeyDown}>
      <div ref={card} className="app-dialog" role={isConfirm ? 'alertdialog' : 'dialog'} aria-modal="true" data-kind={req.kind}>
        <p className="app-dialog-text">{req.text}</p>
        <div className="app-dialog-actions">
          {isConfirm && (
            <button type="button" className="app-dialog-btn app-dialog-secondary" onClick={() => answerDialog(req.id, false)}>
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
