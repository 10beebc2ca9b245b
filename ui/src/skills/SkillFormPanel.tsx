import type { ReactNode } from 'react';
import { useModal } from '../dialogs/modal';
import { leaveAsking, useUnsavedEdits } from '../app/unsavedEdits';

/**
 * The overlay, panel and back-button header shared by the add-skill screens.
 * Escape does what the back button does: it closes this screen only, and
 * asks first while the form holds typed text (`unsaved`).
 */
export function SkillFormPanel({
  title,
  backLabel,
  onClose,
  unsaved = false,
  children,
}: {
  title: ReactNode;
  backLabel: string;
  onClose: () => void;
  unsaved?: boolean;
  children: ReactNode;
}) {
  useUnsavedEdits('skills', unsaved);
  const back = () => leaveAsking(unsaved, onClose);
  const panel = useModal(back);
  return (
    <div className="register-skill-overlay">
      <div ref={panel} className="register-skill-panel" role="dialog" aria-modal="true" aria-label={typeof title === 'string' ? title : undefined}>
        <div className="register-skill-header">
          <button type="button" className="register-skill-back" onClick={back}>
            {'← ' + backLabel}
          </button>
          <h3>{title}</h3>
        </div>
        {children}
      </div>
    </div>
  );
}
