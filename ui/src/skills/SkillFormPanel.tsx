import type { ReactNode } from 'react';
import { useModal } from '../dialogs/modal';

/**
 * The overlay, panel and back-button header shared by the add-skill screens.
 * Escape does what the back button does: it closes this screen only.
 */
export function SkillFormPanel({
  title,
  backLabel,
  onClose,
  children,
}: {
  title: ReactNode;
  backLabel: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const panel = useModal(onClose);
  return (
    <div className="register-skill-overlay">
      <div ref={panel} className="register-skill-panel" role="dialog" aria-modal="true" aria-label={typeof title === 'string' ? title : undefined}>
        <div className="register-skill-header">
          <button type="button" className="register-skill-back" onClick={onClose}>
            {'← ' + backLabel}
          </button>
          <h3>{title}</h3>
        </div>
        {children}
      </div>
    </div>
  );
}
