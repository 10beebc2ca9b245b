import type { ReactNode } from 'react';

/** The overlay, panel and back-button header shared by the add-skill screens. */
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
  return (
    <div className="register-skill-overlay">
      <div className="register-skill-panel">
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
