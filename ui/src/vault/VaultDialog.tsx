import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useModal } from '../dialogs/modal';
import { useT, type T } from '../i18n';
import './vault.css';

export interface VaultDialogProps {
  isSetup: boolean;
  /** Error from outside (server or failed send); wins over the local one. */
  error?: string | null;
  onSubmit: (password: string, confirmPassword?: string) => void;
  onClose: () => void;
}

/** Local check of the vault form; returns the error text or null. */
export function vaultFormError(isSetup: boolean, password: string, confirm: string, t: T): string | null {
  if (!password) return t('vault.passwordRequired');
  if (isSetup) {
    if (password.length < 4) return t('vault.passwordTooShort');
    if (password !== confirm) return t('vault.passwordMismatch');
  }
  return null;
}

// The private mode's texts are Chinese in both page languages.
export function VaultDialog({ isSetup, error, onSubmit, onClose }: VaultDialogProps) {
  const t = useT();
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [localError, setLocalError] = useState('');
  const first = useRef<HTMLInputElement>(null);
  const card = useModal(onClose);

  useEffect(() => {
    first.current?.focus();
  }, []);

  // A refused password stays in the field selected, so typing replaces it.
  useEffect(() => {
    if (!error || !first.current) return;
    first.current.focus();
    first.current.select();
  }, [error]);

  const submit = () => {
    const problem = vaultFormError(isSetup, password, confirm, t);
    if (problem) {
      setLocalError(problem);
      return;
    }
    if (isSetup) onSubmit(password, confirm);
    else onSubmit(password);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  };

  const shownError = error || localError;

  return (
    <div className="vault-overlay" onClick={onClose}>
      <div
        ref={card}
        className="vault-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={isSetup ? t('vault.setupTitle') : t('vault.unlockTitle')}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="vault-icon">
          {isSetup ? '🔐' : '🔒'}
        </div>
        <h3 className="vault-title">
          {isSetup ? t('vault.setupTitle') : t('vault.unlockTitle')}
        </h3>
        {isSetup && <p className="vault-hint">{t('vault.setupHint')}</p>}
        <input
          ref={first}
          type="password"
          className="vault-input"
          placeholder={isSetup ? t('vault.setupPlaceholder') : t('vault.unlockPlaceholder')}
          value={password}
          onChange={(e) => {
            setPassword(e.target.value);
            setLocalError('');
          }}
          onKeyDown={onKey}
        />
        {isSetup && (
          <input
            type="password"
            className="vault-input"
            placeholder={t('vault.confirmPlaceholder')}
            value={confirm}
            onChange={(e) => {
              setConfirm(e.target.value);
              setLocalError('');
            }}
            onKeyDown={onKey}
          />
        )}
        {shownError && (
          <div className="vault-error">
            {shownError}
          </div>
        )}
        <div className="vault-buttons">
          <button type="button" className="vault-cancel" onClick={onClose}>
            {t('vault.cancel')}
          </button>
          <button type="button" className="vault-submit" onClick={submit}>
            {isSetup ? t('vault.setupSubmit') : t('vault.unlockSubmit')}
          </button>
        </div>
      </div>
    </div>
  );
}
