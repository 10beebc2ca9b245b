// The problem report: a description (at most 2000 characters) and an
// optional contact e-mail, sent to the service's complaint endpoint.
import { useRef, useState } from 'react';
import { useFocusIfLost } from '../util/focus';
import { useModal } from '../dialogs/modal';
import { leaveAsking, useUnsavedEdits } from '../app/unsavedEdits';
import { useT } from '../i18n';
import { MAX_DESCRIPTION, complaintBody, submitComplaint } from './settingsActions';
import './settings.css';

export interface ComplaintDialogProps {
  serverUrl: string;
  token: string;
  onClose: () => void;
}

export function ComplaintDialog({ serverUrl, token, onClose }: ComplaintDialogProps) {
  const t = useT();
  const [description, setDescription] = useState('');
  const [email, setEmail] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const canSubmit = description.trim().length > 0 && !busy;
  // A report typed and not sent: Cancel, Escape and leaving the settings ask first.
  const unsaved = result === null && (description.trim() !== '' || email.trim() !== '');
  useUnsavedEdits('settings', unsaved);
  const cancel = () => leaveAsking(unsaved, onClose);
  // Escape does what Cancel does (nothing while the report is on its way).
  const card = useModal(() => {
    if (!busy) cancel();
  });

  // Disabled while the report is on its way: a failure gives it the focus back.
  const submitButton = useRef<HTMLButtonElement>(null);
  useFocusIfLost(submitButton, busy);

  const submit = async () => {
    setError(null);
    const checked = complaintBody(description, email, token);
    if ('errorKey' in checked) {
      setError(t(checked.errorKey));
      return;
    }
    setBusy(true);
    const r = await submitComplaint(serverUrl, token, checked.body, t);
    setBusy(false);
    if (r.ok) setResult(r.message);
    else setError(r.error);
  };

  return (
    <div className="complaint-overlay">
      <div
        ref={card}
        className={'complaint-dialog' + (result === null ? '' : ' complaint-done')}
        role="dialog"
        aria-modal="true"
        aria-label={t('complaint.title')}
      >
        {result !== null ? (
          <>
            <h3>{t('complaint.successTitle')}</h3>
            <p className="complaint-result">{result}</p>
            <button className="complaint-ok" onClick={onClose}>
              {t('complaint.ok')}
            </button>
          </>
        ) : (
          <>
            <h3>{t('complaint.title')}</h3>
            <p className="complaint-intro">{t('complaint.intro')}</p>
            <label>
              {t('complaint.descriptionLabel')} <span className="complaint-required">*</span>
            </label>
            <textarea
              className="complaint-description"
              value={description}
              placeholder={t('complaint.descriptionPlaceholder')}
              rows={6}
              onChange={(e) => setDescription(e.target.value.slice(0, MAX_DESCRIPTION))}
            />
            <div className="complaint-counter">
              {description.length + ' / ' + MAX_DESCRIPTION}
            </div>
            <label>{t('complaint.emailLabel')}</label>
            <input
              className="complaint-email"
              type="email"
              value={email}
              placeholder={t('complaint.emailPlaceholder')}
              onChange={(e) => setEmail(e.target.value)}
            />
            <div className="complaint-helper">{t('complaint.emailHelper')}</div>
            {error && (
              <div className="complaint-error">
                {error}
              </div>
            )}
            <div className="complaint-actions">
              <button className="complaint-cancel" disabled={busy} onClick={cancel}>
                {t('complaint.cancel')}
              </button>
              <button ref={submitButton} className="complaint-submit" disabled={!canSubmit} onClick={() => void submit()}>
                {busy ? '...' : t('complaint.submit')}
              </button>
            </div>
            <p className="complaint-disclaimer">{t('complaint.disclaimer')}</p>
          </>
        )}
      </div>
    </div>
  );
}
